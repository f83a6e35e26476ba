/*
 * Checks the exclusion set through its patterns, its answers for paths and its log lines. The log
 * is compared as a whole sequence, so an extra or missing line fails a test. The last test runs
 * readers against a changing set.
 */
#include "scanserver/exclusions/QMEExclusions.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/logcapture/LogCapture.h"
#include "testing/testkit/SandboxRoot.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The log capture is built from the sandbox root, so the root must be declared first.
class ExclusionsTest : public ::testing::Test {
 protected:
  testkit::SandboxRoot root;
  logcapture::DiagnosticsLog log{root};
};

TEST_F(ExclusionsTest, AddingTwiceKeepsOneCopyAndSaysSo) {
  QMEExclusions set;
  set.addExclusion("/Users/me/");
  set.addExclusion("/Users/me/");
  EXPECT_THAT(set.exclusions(), ElementsAre("/Users/me/"));
  EXPECT_THAT(log.messages("oas"),
              ElementsAre("adding exclusion '/Users/me/'", "adding exclusion '/Users/me/'",
                          "exclusion was already present"));
}

TEST_F(ExclusionsTest, PatternsOf1023BytesAreTakenAndLongerOnesRefused) {
  // 1 + 1021 + 1 = 1023 bytes, the longest length taken; the next pattern has one byte more.
  const std::string taken = "/" + std::string(1021, '*') + "/";
  const std::string refused = "/" + std::string(1022, 'b') + "/";
  ASSERT_EQ(taken.size(), 1023u);
  ASSERT_EQ(refused.size(), 1024u);
  QMEExclusions set;
  set.addExclusion(taken);
  set.addExclusion(refused);
  EXPECT_THAT(set.exclusions(), ElementsAre(taken));
  EXPECT_THAT(log.messages("oas"),
              ElementsAre("adding exclusion '" + taken + "'", "exclusion path too long '" + refused + "'"));
  // Shows that a pattern of the full length also works in matching and is not merely stored.
  EXPECT_TRUE(set.isFileExcluded("/folder/file"));
}

TEST_F(ExclusionsTest, RemovingTakesTheFirstEqualPatternAndAnAbsentOneSilently) {
  QMEExclusions set({"/a/", "/b/", "*.log"});
  // Drops the lines the constructor logged while adding, so that only the removals are compared.
  log.forget();
  set.removeExclusion("/c/");
  EXPECT_THAT(log.messages("oas"), IsEmpty());
  set.removeExclusion("/b/");
  EXPECT_THAT(set.exclusions(), ElementsAre("/a/", "*.log"));
  EXPECT_THAT(log.messages("oas"), ElementsAre("removing exclusion '/b/'"));
}

TEST_F(ExclusionsTest, PathsAreTestedAsFilesAgainstEveryPattern) {
  QMEExclusions empty;
  EXPECT_FALSE(empty.isFileExcluded("/any/file"));
  EXPECT_FALSE(empty.isFileExcluded(""));

  QMEExclusions set({"/Library/Caches/com.quarix.qau/", "*.vmdk", "/private/var/log/system.log"});
  EXPECT_TRUE(set.isFileExcluded("/Library/Caches/com.quarix.qau/payload/x.bin"));
  // A folder pattern covers what is below the folder, not a file of its name.
  EXPECT_FALSE(set.isFileExcluded("/Library/Caches/com.quarix.qau"));
  EXPECT_TRUE(set.isFileExcluded("/Users/me/disk.vmdk"));
  EXPECT_TRUE(set.isFileExcluded("/private/var/log/system.log"));
  EXPECT_FALSE(set.isFileExcluded("/private/var/log/system.log.1"));
  // The ending fits "*.vmdk", but the path has 1036 bytes and is refused before any pattern is
  // tried.
  EXPECT_FALSE(set.isFileExcluded("/" + std::string(1030, 'a') + ".vmdk"));
}

// Readers on eight threads while the set changes: each reader sees either
// the list before a change or the one after it, never a half-made one.
TEST_F(ExclusionsTest, ReadersOnManyThreadsWhileTheSetChanges) {
  QMEExclusions set({"/always/"});
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t)
    readers.emplace_back([&] {
      while (!stop.load()) {
        // "/always/" is never removed and "/never/" never added, so these two answers must hold at
        // every moment. The answer for "/sometimes/" depends on timing and is not checked.
        if (!set.isFileExcluded("/always/file")) ++wrong;
        if (set.isFileExcluded("/never/file")) ++wrong;
        (void)set.isFileExcluded("/sometimes/file");
      }
    });
  // Each round adds two patterns and removes one, so the list grows by one while the readers run.
  for (int i = 0; i < 300; ++i) {
    set.addExclusion("/sometimes/");
    set.addExclusion("/other" + std::to_string(i) + "/");
    set.removeExclusion("/sometimes/");
  }
  stop = true;
  // The readers use local variables by reference and must end before those go away.
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  // The first pattern and 300 numbered ones; "/sometimes/" is gone after each round.
  EXPECT_EQ(set.exclusions().size(), 301u);
}

}  // namespace
