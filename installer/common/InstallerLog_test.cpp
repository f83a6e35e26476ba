/*
 * Checks what quarix_diagnostics_and_log and QUARIX_INSTALLER_LOG leave in two captured logs. In
 * the cases below the diagnostics log gets the message under its category every time, while the
 * system log gets it only when a whole word of the category names a level.
 */
#include "installer/common/InstallerLog.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/logcapture/LogCapture.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

class InstallerLogTest : public ::testing::Test {
 protected:
  testkit::SandboxRoot root;
  logcapture::DiagnosticsLog diagnostics{root};
  logcapture::SystemLog systemLog;
};

TEST_F(InstallerLogTest, CategoryChoosesTheSystemLogLevel) {
  struct Case {
    const char* category;
    std::optional<int> level;
  };
  const Case cases[] = {
      {"install debug error", 7},  // debug is tested first
      {"install error debug", 7},
      {"INSTALL NOTICE", 5},
      {"install info", 6},
      {"install warning", 4},
      {"install error", 3},
      {"install", std::nullopt},
      {"installdebug", std::nullopt},  // whole words only
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.category);
    diagnostics.forget();
    // Counting from here keeps lines left by earlier cases out of this case's check.
    size_t before = systemLog.lines().size();
    quarix_diagnostics_and_log("Setup.mm", 42, c.category, "hello %d", 1);
    // The two logs differ by one space: none after the bracket here, one in the system log's
    // message below.
    EXPECT_EQ(diagnostics.messages(c.category), std::vector<std::string>{"[Setup.mm:42]hello 1"});
    auto lines = systemLog.lines();
    if (c.level) {
      ASSERT_EQ(lines.size(), before + 1);
      EXPECT_EQ(lines.back().level, *c.level);
      EXPECT_EQ(lines.back().message, "[Setup.mm:42] hello 1");
    } else {
      EXPECT_EQ(lines.size(), before);
    }
  }
}

TEST_F(InstallerLogTest, PercentInAMessageIsWrittenLiterally) {
  QUARIX_INSTALLER_LOG("install notice", "path %s", "100%s%n");
  auto lines = diagnostics.messages("install notice");
  ASSERT_EQ(lines.size(), 1u);
  // The line number after the colon is left unchecked, so edits above the call do not break the
  // test.
  EXPECT_NE(lines[0].find("InstallerLog_test.cpp:"), std::string::npos);
  EXPECT_NE(lines[0].find("]path 100%s%n"), std::string::npos);
  auto texts = systemLog.texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "path 100%s%n");
}

}  // namespace
