/*
 * Checks the texts StatusLog builds from status records, the preference that lets them into the
 * system log, the reading of the logging language and the placeholder rules of formatLine. Records
 * come from one helper with a fixed time, and a sandbox root stands in for the system's files, so
 * the expected strings can be written out in full. In the StatusLog tests the bundle, language
 * file and preferences are in place before init, while replacement tables go in after it.
 */
#include "updated/daemon/StatusLog.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "platform/asl/Asl.h"
#include "testing/testkit/SandboxRoot.h"
#include "updated/daemon/LineFormat.h"
#include "updated/daemon/PreferencesTestSupport.h"
#include "updated/testcycle/RefreshProcess.h"

namespace {

namespace fp = frprotocol;

// Gives each record the same moment, 09:05 on 3 March 2016; tm counts years from 1900 and months
// from 0, so tm_mon 2 is March. Fields not set here stay zero.
fp::FRStatusRecord record(std::int32_t state, std::int32_t type, const char* url, std::int32_t cause = 0) {
  fp::FRStatusRecord r{};
  r.state = state;
  r.server.type = type;
  fp::frSetText(r.server.url, url);
  r.information.updateError = cause;
  std::tm when{};
  when.tm_year = 2016 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 3;
  when.tm_hour = 9;
  when.tm_min = 5;
  r.time = static_cast<std::uint32_t>(timegm(&when));
  return r;
}

class StatusLogTest : public ::testing::Test {
 protected:
  // The body runs after the members are built, so the sandbox root already exists when the bundle
  // is installed.
  StatusLogTest() { refreshtest::installRefreshBundle(); }
  void language(const std::string& word) {
    const std::filesystem::path file = platform::systemPath(refresh::kLoggingLanguageFile);
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the word is on file before a
    // StatusLog looks for it.
    std::ofstream(file) << "LANGUAGE=" << word << "\n";
  }
  testkit::SandboxRoot root;
  // timegm reads the record's time as UTC, and the expected 09:05 holds only if it is also printed
  // in UTC.
  testkit::ScopedEnv utc{"TZ", "UTC"};
  refreshtest::FixedCredentials credentials;
  refresh::UpdatePreferences prefs{credentials};
};

TEST_F(StatusLogTest, StatusLinesOfTheTerminalStates) {
  struct Case {
    const char* name;
    fp::FRStatusRecord status;
    const char* serverText;  // nothing: no line
    const char* syslogText;
    int level;
  };
  // The numbers of a record are state, server type and, last, the cause. Types 0 and 2 both read
  // as the primary server, 3 as the secondary server and 4 as the secondary file server, while
  // state 8 names no server at all. An empty URL adds no extra space before "at".
  const Case cases[] = {
      {"CancelledFromSecondaryHttp", record(12, 3, "http://mirror.test/qau"),
       "Info:\tChecked secondary server http://mirror.test/qau at 09:05 on 03 March 2016\n\tUpdate was cancelled\n\n",
       "Checked secondary server http://mirror.test/qau: Update was cancelled", platform::ASL_LEVEL_NOTICE},
      {"UpToDateFromVendor", record(0, 2, ""),
       "Info:\tChecked primary server at 09:05 on 03 March 2016\n\tQuarix Anti-Virus is up to date\n\n",
       "Checked primary server: Quarix Anti-Virus is up to date", platform::ASL_LEVEL_NOTICE},
      {"DownloadErrorTimedOut", record(6, 0, "http://a.test/", 2),
       "Error:\tCould not contact primary server http://a.test/ at 09:05 on 03 March 2016\n\tConnection timed out\n\n",
       "Error: Could not contact primary server http://a.test/: Connection timed out", platform::ASL_LEVEL_ERR},
      {"MountErrorOnSecondaryShare", record(10, 4, "smb://s/share", 3),
       "Error:\tCould not contact secondary file server smb://s/share at 09:05 on 03 March 2016\n\tURL is invalid\n\n",
       "Error: Could not contact secondary file server smb://s/share: URL is invalid", platform::ASL_LEVEL_ERR},
      {"UpdateErrorNamesNoServer", record(8, 5, "", 1),
       "Error:\tCould not update Quarix Anti-Virus at 09:05 on 03 March 2016\n\tVerification failed\n\n",
       "Error: Could not update Quarix Anti-Virus: Verification failed", platform::ASL_LEVEL_ERR},
      {"CheckErrorOfUnknownServerType", record(9, 7, "", 0),
       "Error:\t at 09:05 on 03 March 2016\n\tServer is invalid\n\n", "Error: : Server is invalid",
       platform::ASL_LEVEL_ERR},
      {"RestartingHasNoLine", record(13, 2, ""), nullptr, nullptr, 0},
      {"NotConfiguredHasNoLine", record(15, 2, ""), nullptr, nullptr, 0},
      {"InstallingHasNoLine", record(5, 2, ""), nullptr, nullptr, 0},
  };
  // Both languages must give the same English text here, so the choice of "de" changes nothing
  // with the bundle the fixture installs.
  for (const char* word : {"en", "de"}) {
    SCOPED_TRACE(word);
    language(word);
    refresh::StatusLog log(prefs);
    log.init();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const auto line = log.statusLine(c.status);
      // A null serverText stands for a state without a line. The assertion also guards the
      // dereferences below.
      ASSERT_EQ(line.has_value(), c.serverText != nullptr);
      if (!line) continue;
      EXPECT_EQ(line->serverText, c.serverText);
      EXPECT_EQ(line->syslogText, c.syslogText);
      EXPECT_EQ(line->syslogLevel, c.level);
    }
  }
}

TEST_F(StatusLogTest, TheLocalizedTableServesTheServerLineAndEnglishTheSystemLog) {
  refresh::StatusLog log(prefs);
  log.init();
  // Only three keys are translated, so "Checked primary server" shows that a key without an entry
  // is printed as it is. The empty English table shows the same for the system log line.
  log.setTables({{"Info:", "Info :"}, {"Update was cancelled", "Mise à jour annulée"}, {"March", "mars"}}, {});
  const auto line = log.statusLine(record(12, 2, ""));
  ASSERT_TRUE(line);
  EXPECT_EQ(line->serverText, "Info :\tChecked primary server at 09:05 on 03 mars 2016\n\tMise à jour annulée\n\n");
  EXPECT_EQ(line->syslogText, "Checked primary server: Update was cancelled");
}

TEST_F(StatusLogTest, TheSystemLogGetsTheEnglishLineOnlyWhenSwitchedOn) {
  const std::filesystem::path file = root.path() / "syslog";
  testkit::ScopedEnv logTo{"QUARIX_SYSLOG_FILE", file.c_str()};
  // Reads the file afresh at each call and keeps only the lines of the daemon's own identity.
  const auto autoUpdateLines = [&] {
    std::vector<platform::asl::SyslogLine> lines;
    std::ifstream in(file);
    for (std::string text; std::getline(in, text);) {
      auto line = platform::asl::parseSyslogLine(text);
      if (line && line->identity == "com.quarix.autoupdate") lines.push_back(*line);
    }
    return lines;
  };
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on ? "switched on" : "switched off");
    // Without this the second pass would also count lines left by the first.
    std::filesystem::remove(file);
    refreshtest::writeActivePreferences({{"UpdateLogIntoSyslog", platform::Value(on)}});
    // The new value has to be loaded into prefs before the log is built and initialized from it.
    prefs.update();
    refresh::StatusLog log(prefs);
    log.init();
    log.logStatus(record(6, 0, "http://a.test/", 2));
    log.logStatus(record(0, 2, ""));
    const auto lines = autoUpdateLines();
    if (!on) {
      // Switched off, not even the header may reach the system log.
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 3u);  // the header, then one line per status
    EXPECT_EQ(lines[0].level, platform::ASL_LEVEL_NOTICE);
    EXPECT_EQ(lines[1].level, platform::ASL_LEVEL_ERR);
    EXPECT_EQ(lines[1].message, "Error: Could not contact primary server http://a.test/: Connection timed out");
    EXPECT_EQ(lines[2].level, platform::ASL_LEVEL_NOTICE);
  }
}

TEST(LoggingLanguage, TheWordAfterLanguageOrEnglish) {
  testkit::SandboxRoot root;
  const std::filesystem::path file = platform::systemPath(refresh::kLoggingLanguageFile);
  std::filesystem::create_directories(file.parent_path());
  // No file has been written yet, so this covers the absent file.
  EXPECT_EQ(refresh::loggingLanguage(), "en");
  // A word with no allowed leading character, an empty word and an entry on the second line all
  // give "en". The last word has 26 + 10 = 36 characters, over the limit of 32, and is refused
  // rather than cut.
  const std::pair<const char*, const char*> cases[] = {
      {"LANGUAGE=de\n", "de"},
      {"LANGUAGE=pt_BR-x\n", "pt_BR-x"},
      {"LANGUAGE=../../etc\n", "en"},
      {"LANGUAGE=\n", "en"},
      {"OTHER=1\nLANGUAGE=de\n", "en"},
      {"LANGUAGE=abcdefghijklmnopqrstuvwxyz0123456789\n", "en"},
  };
  for (const auto& [content, expected] : cases) {
    std::ofstream(file, std::ios::trunc) << content;
    EXPECT_EQ(refresh::loggingLanguage(), expected) << content;
  }
}

TEST(LineFormat, PlaceholdersAndMissingArguments) {
  using refresh::formatLine;
  // Numbered placeholders pick their argument by position, counted from 1, whatever their order in
  // the text.
  EXPECT_EQ(formatLine("%2$s then %1$@", {"a", "b"}), "b then a");
  EXPECT_EQ(formatLine("%02d:%04d %d%%", {7, 16, -3}), "07:0016 -3%");
  // A placeholder without an argument stays in the text: one argument fills the first %@, and the
  // second %@ and %3$@ remain.
  EXPECT_EQ(formatLine("%@ %@ %3$@", {"only"}), "only %@ %3$@");
  // A percent sign that starts no known placeholder is copied unchanged.
  EXPECT_EQ(formatLine("100% %q", {}), "100% %q");
}

}  // namespace
