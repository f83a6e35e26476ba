/*
 * Checks the status and cause texts against literal English strings, with records built in memory
 * and no daemon. The string table is emptied around each test, so a lookup returns its key and the
 * expected strings are the keys with their arguments filled in. The tests go through the states,
 * then the server types, then the causes, and end with translated formats and damaged addresses.
 * One test installs a partial table of its own to show that translated and untranslated parts can
 * mix.
 */
#include "uiserver/statustext/FRStatusText.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/text/Localization.h"

using frprotocol::FRStatusRecord;

namespace {

FRStatusRecord record(int state, int type = 0, const char* url = "http://mirror.example/qav") {
  FRStatusRecord r;
  // The record is declared without an initializer, so the bytes are cleared before the fields the
  // test cares about are set.
  std::memset(&r, 0, sizeof r);
  r.state = state;
  r.server.type = type;
  frprotocol::frSetText(r.server.url, url);
  // Two different numbers, so that swapped counts would show up in the text.
  r.information.download.file = 3;
  r.information.download.files = 7;
  return r;
}

FRStatusRecord withCause(int state, int cause) {
  FRStatusRecord r = record(state);
  r.information.updateError = cause;
  return r;
}

class StatusTexts : public ::testing::Test {
 protected:
  // The table is shared by the whole process, so it is emptied before each test and again
  // afterwards; otherwise the translations of one test would reach the next.
  void SetUp() override { platform::text::setLocalizedStrings({}); }
  void TearDown() override { platform::text::setLocalizedStrings({}); }
};

TEST_F(StatusTexts, EveryStateOfAnHttpServer) {
  const std::string url = "http://mirror.example/qav";
  // The records have type 0. State 7 still says "secondary", because there only type 1 counts as
  // primary. The empty strings are for states without a text: -1, 13, 17, 18 and 20.
  const std::vector<std::pair<int, std::string>> cases = {
      {-1, ""},
      {0, "Quarix Anti-Virus is up to date"},
      {1, "Quarix Anti-Virus has been updated"},
      {2, "Downloading 3 of 7 files"},
      {3, "Copying 3 of 7 files"},
      {4, "Checking primary server " + url + "…"},
      {5, "Updating Quarix Anti-Virus…"},
      {6, "Could not contact primary server " + url},
      {7, "Could not contact secondary file server " + url},
      {8, "Could not update Quarix Anti-Virus"},
      {9, "Could not check primary server " + url},
      {10, "Could not contact primary file server " + url},
      {11, "Cancelling update…"},
      {12, "Update has been cancelled"},
      {13, ""},
      {14, "Quarix AutoUpdate is not running"},
      {15, "Quarix AutoUpdate is not configured"},
      {16, "Downloading…"},
      {17, ""},
      {18, ""},
      {19, "Preparing download, this may take several minutes…"},
      {20, ""},
  };
  for (const auto& [state, text] : cases) {
    const FRStatusRecord r = record(state);
    EXPECT_EQ(FRState2String(&r), text) << "state " << state;
  }
  EXPECT_EQ(FRState2String(nullptr), "");
}

// The vendor service (types 2 and 5) is never named by its address.
TEST_F(StatusTexts, StatesThatNameTheServerByType) {
  // Carries its own leading space, so that the vendor texts, which have no address, can be written
  // without a trailing one.
  const std::string u = " http://s";
  struct Case {
    int state;
    std::vector<std::string> byType;  // types 0..5, then 7
  };
  const std::vector<Case> cases = {
      {4,
       {"Checking primary server" + u + "…", "Checking primary file server" + u + "…", "Checking primary server…",
        "Checking secondary server" + u + "…", "Checking secondary file server" + u + "…",
        "Checking secondary server…", "Checking primary file server" + u + "…"}},
      {6,
       {"Could not contact primary server" + u, "Could not contact secondary server" + u,
        "Could not contact primary server", "Could not contact secondary server" + u,
        "Could not contact secondary server" + u, "Could not contact secondary server",
        "Could not contact secondary server" + u}},
      {7,
       {"Could not contact secondary file server" + u, "Could not contact primary file server" + u,
        "Could not contact secondary file server" + u, "Could not contact secondary file server" + u,
        "Could not contact secondary file server" + u, "Could not contact secondary file server" + u,
        "Could not contact secondary file server" + u}},
      {9,
       {"Could not check primary server" + u, "Could not check primary file server" + u,
        "Could not check primary server", "Could not check secondary server" + u,
        "Could not check secondary file server" + u, "Could not check secondary server",
        "Could not check primary file server" + u}},
      {10,
       {"Could not contact primary file server" + u, "Could not contact primary file server" + u,
        "Could not contact primary file server" + u, "Could not contact primary file server" + u,
        "Could not contact secondary file server" + u, "Could not contact primary file server" + u,
        "Could not contact primary file server" + u}},
  };
  // Runs parallel to byType: entry i there is the text for types[i]. The last one, 7, stands for a
  // type out of range, which states 4, 9 and 10 treat as primary and states 6 and 7 as secondary.
  const int types[] = {0, 1, 2, 3, 4, 5, 7};
  for (const auto& c : cases) {
    for (size_t i = 0; i < 7; ++i) {
      const FRStatusRecord r = record(c.state, types[i], "http://s");
      EXPECT_EQ(FRState2String(&r), c.byType[i]) << "state " << c.state << " type " << types[i];
    }
  }
}

TEST_F(StatusTexts, CausesOfTheErrorStates) {
  const std::map<int, std::vector<std::string>> named = {
      {6,
       {"Authentication Error", "Proxy Error", "Timeout Error", "Connect Error", "HTTP Error", "Web CID Error",
        "Download Error", "Local Error", "URL Error", "Proxy Connect Error", "Undefined Error"}},
      {7, {"File Error", "Remote Error", "CID Error", "Copy Error"}},
      {8, {"Installer Error", "Verify Error", "Local CID Error", "Install Error", "Update Error"}},
      {9, {"Wrong Product Error", "Corruption Error", "Disk Error"}},
      {10, {"Login Error", "Not Found Error", "Mount Error", "Bad URL Error"}},
  };
  // Goes one state beyond each end of the error range 6 to 10 and one cause beyond each end of 0
  // to 10, so that the bounds checks are exercised too.
  for (int state = 5; state <= 11; ++state) {
    for (int cause = -1; cause <= 11; ++cause) {
      std::string expected = "Error occurred";
      auto it = named.find(state);
      // A cause past the end of its state's list keeps the general text: state 9 has three causes,
      // so cause 3 expects "Error occurred". The test for a negative cause comes first because the
      // cast would turn -1 into a huge size.
      if (it != named.end() && cause >= 0 && static_cast<size_t>(cause) < it->second.size())
        expected = it->second[cause];
      const FRStatusRecord r = withCause(state, cause);
      EXPECT_EQ(FRCause2String(&r), expected) << "state " << state << " cause " << cause;
    }
  }
  EXPECT_EQ(FRCause2String(nullptr), "Error occurred");
}

// Formats are looked up first and formatted afterwards, so a translation
// may reorder the arguments; a missing translation shows the key.
TEST_F(StatusTexts, TranslationsReorderArgumentsAndMissingOnesShowTheKey) {
  // Deliberately incomplete: "secondary", the state 9 format and "HTTP Error" are left out, so the
  // checks below meet both translated and untranslated keys.
  platform::text::setLocalizedStrings({
      {"Checking %1$@ server %2$s…", "Server %2$s (%1$@) wird geprüft…"},
      {"primary", "primär"},
      {"Downloading %1$d of %2$d files", "Datei %1$d von %2$d"},
      {"Connect Error", "Verbindungsfehler"},
  });
  FRStatusRecord r = record(4, 0, "http://s");
  EXPECT_EQ(FRState2String(&r), "Server http://s (primär) wird geprüft…");
  r = record(4, 3, "http://s");
  // The format is translated but the word is not, so the English key "secondary" appears inside
  // the German sentence.
  EXPECT_EQ(FRState2String(&r), "Server http://s (secondary) wird geprüft…");
  r = record(2);
  EXPECT_EQ(FRState2String(&r), "Datei 3 von 7");
  r = record(9, 0, "http://s");
  // The reverse case: the format falls back to its English key while the word inside it is
  // translated.
  EXPECT_EQ(FRState2String(&r), "Could not check primär server http://s");
  r = withCause(6, 3);
  EXPECT_EQ(FRCause2String(&r), "Verbindungsfehler");
  r = withCause(6, 4);
  EXPECT_EQ(FRCause2String(&r), "HTTP Error");
}

TEST_F(StatusTexts, TheAddressEndsWithItsFieldAndBadBytesAreReplaced) {
  FRStatusRecord r = record(4, 0);
  // Fills the address field to its last byte, so that reading has to stop at the field's end and
  // not at a terminator.
  std::memset(r.server.url, 'a', sizeof r.server.url);  // no NUL at all
  r.server.type = 0;
  const std::string text = FRState2String(&r);
  // The count of 1024 is the full length of the field: nothing is cut off and nothing behind it is
  // read.
  EXPECT_EQ(text, "Checking primary server " + std::string(1024, 'a') + "…");

  r = record(9, 1, "http://h\xff/\xc3");
  // 0xFF never occurs in UTF-8, and 0xC3 opens a two-byte sequence that the end of the text cuts
  // short. Each becomes one U+FFFD, encoded as EF BF BD, and the slash between them stays.
  EXPECT_EQ(FRState2String(&r), "Could not check primary file server http://h\xEF\xBF\xBD/\xEF\xBF\xBD");
}

}  // namespace
