// The table: slot rules, counters, the identity of a file version, and
// eight threads at once.
#include "scanserver/cleancache/QMECleanCache.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstring>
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

// A digest whose probe slots are `first` and `second` (bytes 0-7), the rest `fill`.
cleancache_hash digestFor(std::uint32_t first, std::uint32_t second, std::uint8_t fill) {
  cleancache_hash hash;
  std::memset(hash.digest, fill, sizeof hash.digest);
  std::memcpy(hash.digest, &first, 4);
  std::memcpy(hash.digest + 4, &second, 4);
  return hash;
}

struct Counts {
  std::uint64_t entries, readHits, readMisses, writeHits, firstTry, secondTry;
  friend bool operator==(const Counts&, const Counts&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Counts& c) {
    return out << "{entries " << c.entries << ", read " << c.readHits << "/" << c.readMisses << ", write "
               << c.writeHits << "/" << c.firstTry << "/" << c.secondTry << "}";
  }
};

Counts countsOf(const QMECleanCache& cache) {
  return {cache.entries(),
          cache.readHits(),
          cache.readMisses(),
          cache.writeHits(),
          cache.writeFirstTryMisses(),
          cache.writeSecondTryMisses()};
}

class CleanCacheTest : public ::testing::Test {
 protected:
  testkit::SandboxRoot root;
  logcapture::DiagnosticsLog log{root};
  QMECleanCache cache{std::weak_ptr<QMEQaviVersionInfoProvider>()};
};

TEST_F(CleanCacheTest, ADigestLivesInOneOfItsTwoSlotsAndTheFirstIsReplacedWhenBothAreTaken) {
  EXPECT_EQ(cache.cache_size(), 0x50000u);
  EXPECT_EQ(QMECleanCache::cacheEntrySize(), 32u);
  const auto a = digestFor(10, 20, 0xA1);
  const auto b = digestFor(10, 30, 0xB2);          // first slot shared with a
  const auto c = digestFor(10, 30, 0xC3);          // both slots taken by then
  const auto d = digestFor(0x50000 + 7, 7, 0xD4);  // probes are taken modulo the table size

  cache.fileIsClean(a);
  EXPECT_EQ(countsOf(cache), (Counts{1, 0, 0, 1, 0, 0}));
  cache.fileIsClean(b);  // goes to its second slot
  EXPECT_EQ(countsOf(cache), (Counts{2, 0, 0, 2, 1, 0}));
  cache.fileIsClean(a);  // present: nothing changes
  EXPECT_EQ(countsOf(cache), (Counts{2, 0, 0, 2, 1, 0}));
  EXPECT_TRUE(cache.isFileClean(a));
  EXPECT_TRUE(cache.isFileClean(b));
  EXPECT_EQ(countsOf(cache), (Counts{2, 2, 0, 2, 1, 0}));

  cache.fileIsClean(c);  // slot 10 (a) and 30 (b) taken: a is forgotten
  EXPECT_EQ(countsOf(cache), (Counts{2, 2, 0, 3, 2, 1}));
  EXPECT_TRUE(cache.isFileClean(c));
  EXPECT_FALSE(cache.isFileClean(a));
  EXPECT_TRUE(cache.isFileClean(b));

  cache.fileIsClean(d);
  EXPECT_TRUE(cache.isFileClean(d));
  cache.fileIsDirty(d);
  EXPECT_FALSE(cache.isFileClean(d));
  EXPECT_EQ(cache.entries(), 2u);
}

TEST_F(CleanCacheTest, ADigestAlreadyInItsSecondSlotIsNotInsertedAgainWhenItsFirstIsEmpty) {
  const auto a = digestFor(40, 50, 0xA1);
  const auto b = digestFor(40, 60, 0xB2);
  cache.fileIsClean(a);
  cache.fileIsClean(b);  // slot 60
  cache.fileIsDirty(a);  // slot 40 empty again
  const auto before = countsOf(cache);
  cache.fileIsClean(b);
  EXPECT_EQ(countsOf(cache), before);
  cache.fileIsDirty(b);
  EXPECT_FALSE(cache.isFileClean(b));
  EXPECT_EQ(cache.entries(), 0u);
  cache.fileIsDirty(b);  // absent: nothing
  EXPECT_EQ(cache.entries(), 0u);
}

TEST_F(CleanCacheTest, ADigestWhoseSlotsCoincideReplacesTheOccupant) {
  const auto other = digestFor(70, 71, 0x11);
  const auto same = digestFor(70, 70, 0x22);
  cache.fileIsClean(other);
  const auto before = countsOf(cache);
  cache.fileIsClean(same);
  EXPECT_EQ(countsOf(cache),
            (Counts{before.entries, 0, 0, before.writeHits + 1, before.firstTry + 1, before.secondTry + 1}));
  EXPECT_TRUE(cache.isFileClean(same));
  EXPECT_FALSE(cache.isFileClean(other));
}

TEST_F(CleanCacheTest, TheZeroDigestIsNeverAMember) {
  const cleancache_hash zero{};
  EXPECT_FALSE(cache.isFileClean(zero));  // an empty slot compares equal to it
  EXPECT_EQ(countsOf(cache), (Counts{0, 0, 1, 0, 0, 0}));
  cache.fileIsClean(zero);
  EXPECT_EQ(countsOf(cache), (Counts{0, 0, 1, 0, 0, 0}));
  cache.fileIsDirty(zero);  // zeroing its empty slot would count an entry less
  EXPECT_EQ(cache.entries(), 0u);
  // Its slot (0) taken by another digest: still no member.
  cache.fileIsClean(digestFor(0, 0, 0x33));
  EXPECT_FALSE(cache.isFileClean(zero));
  EXPECT_THAT(log.messages("oas cache"),
              ElementsAre("Checking clean cache for empty cache value.  Will never be cached.",
                          "Never entering empty hash value as clean.  Will never be cached."));
}

TEST_F(CleanCacheTest, PurgeEmptiesTheTableAndKeepsTheOtherCounters) {
  for (std::uint32_t i = 0; i < 100; ++i) cache.fileIsClean(digestFor(i * 3, i * 3 + 1, 0x44));
  EXPECT_TRUE(cache.isFileClean(digestFor(0, 1, 0x44)));
  EXPECT_FALSE(cache.isFileClean(digestFor(0, 1, 0x45)));
  cache.purge();
  EXPECT_EQ(countsOf(cache), (Counts{0, 1, 1, 100, 0, 0}));
  EXPECT_FALSE(cache.isFileClean(digestFor(0, 1, 0x44)));
  EXPECT_EQ(cache.description(), "0/327680 entries, read: 1/2, write: 100/0/0");
}

// The identity, against SHA-256 computed by OpenSSL over the pieces.
std::vector<std::uint8_t> sha256Of(const std::string& bytes) {
  std::vector<std::uint8_t> digest(32);
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

TEST_F(CleanCacheTest, TheIdentityCoversChangeTimeSizeContentAndPathWithinTheirFields) {
  platform::kext::scaninfo_s record{};
  record.filesize = 4096;
  record.changetime = {1700000000, 123456789};
  platform::kext::setPath(record, "/Users/me/report.pdf");
  const std::string content = "%PDF-1.7 first bytes";
  const auto raw = [](const auto& field) {
    return std::string(reinterpret_cast<const char*>(&field), sizeof field);
  };
  const std::string path(record.path, record.path_len);  // with its terminating zero

  cleancache_hash hash{};
  QMECleanCache::calculateChecksum(record, reinterpret_cast<const std::uint8_t*>(content.data()),
                                   content.size(), &hash);
  EXPECT_EQ(std::vector<std::uint8_t>(hash.digest, hash.digest + 32),
            sha256Of(raw(record.changetime) + raw(record.filesize) + content + path));

  // At most 512 bytes of content and 1024 of the path are taken, whatever the lengths say.
  const std::string long_content(700, 'x');
  record.path_len = 5000;
  QMECleanCache::calculateChecksum(record, reinterpret_cast<const std::uint8_t*>(long_content.data()),
                                   long_content.size(), &hash);
  EXPECT_EQ(std::vector<std::uint8_t>(hash.digest, hash.digest + 32),
            sha256Of(raw(record.changetime) + raw(record.filesize) + long_content.substr(0, 512) +
                     std::string(record.path, sizeof record.path)));

  // Every piece changes the identity.
  platform::kext::setPath(record, "/Users/me/report.pdf");
  cleancache_hash base{}, changed{};
  QMECleanCache::calculateChecksum(record, nullptr, 0, &base);
  for (int piece = 0; piece < 4; ++piece) {
    auto other = record;
    std::string otherContent;
    if (piece == 0) other.changetime.tv_nsec += 1;
    if (piece == 1) other.filesize += 1;
    if (piece == 2) otherContent = "a";
    if (piece == 3) platform::kext::setPath(other, "/Users/me/report.pdg");
    QMECleanCache::calculateChecksum(other, reinterpret_cast<const std::uint8_t*>(otherContent.data()),
                                     otherContent.size(), &changed);
    EXPECT_NE(std::memcmp(base.digest, changed.digest, 32), 0) << "piece " << piece;
  }
  QMECleanCache::calculateChecksum(record, nullptr, 0, nullptr);  // no destination: nothing
}

// Eight threads at once. Two writers keep replacing one slot with digests a
// and b; readers look up a mix of a's first half and b's second, which only
// a slot read in pieces would show.
// Others insert and look up digests of their own.
TEST_F(CleanCacheTest, EightThreadsNeverSeeAHalfWrittenSlot) {
  const auto a = digestFor(90, 90, 0xAA);
  auto b = digestFor(90, 90, 0xBB);
  std::memset(b.digest + 16, 0xCC, 16);
  auto mixed = a;
  std::memcpy(mixed.digest + 16, b.digest + 16, 16);

  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::atomic<int> lost{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w)
    threads.emplace_back([&, w] {
      while (!stop.load(std::memory_order_relaxed)) cache.fileIsClean(w == 0 ? a : b);
    });
  std::atomic<int> done{0};
  for (int r = 0; r < 3; ++r)
    threads.emplace_back([&] {
      for (int i = 0; i < 300000; ++i)
        if (cache.isFileClean(mixed)) ++torn;
      ++done;
    });
  constexpr std::uint32_t kOwn = 2000;
  for (std::uint32_t t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      for (std::uint32_t i = 0; i < kOwn; ++i) {
        const std::uint32_t slot = 1000 + (t * kOwn + i) * 2;
        const auto own = digestFor(slot, slot + 1, static_cast<std::uint8_t>(t + 1));
        cache.fileIsClean(own);
        if (!cache.isFileClean(own)) ++lost;
      }
      ++done;
    });
  while (done.load() < 6) std::this_thread::yield();
  stop = true;
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(lost.load(), 0);
  EXPECT_EQ(cache.entries(), 3 * kOwn + 1);
  EXPECT_TRUE(cache.isFileClean(a) != cache.isFileClean(b));
}

}  // namespace
