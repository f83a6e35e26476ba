/*
 * Checks the removal wizard from the outside: each test writes preferences into the sandbox,
 * builds a wizard on the harness and works its controls as a user would. Results are read from the
 * wizard's pane and counters and from what the harness recorded. No deployer is launched, as the
 * scripted run stands in for it. The cases cover the password gate, the limit on attempts, the
 * posted events and the texts for each state.
 */
#include "installer/teardown/TeardownWizard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "installer/common/InstallerState.h"
#include "installer/teardown/TeardownTestSupport.h"
#include "installer/teardown/TeardownTexts.h"
#include "testing/testkit/SandboxRoot.h"

namespace fs = std::filesystem;
using installer::kTamperProtectionEnabledKey;
using installer::kTamperProtectionHashKey;
using installer::tamperDigest;
using platform::Dictionary;
using platform::Value;

namespace {

class TeardownWizardTest : public ::testing::Test {
 protected:
  // The order matters: the sandbox root is set up before the harness, and the harness takes its
  // path from the work folder. Destruction runs the other way.
  testkit::SandboxRoot root_;
  testkit::TempDir work_{"quarix-teardown"};
  teardowntest::TeardownHarness h_{work_.path()};

  // Types the password into the field and presses the main button.
  static void enter(teardown::TeardownWizard& wizard, const std::string& password) {
    // The button acts on whichever pane is shown, so callers must be on the password pane for this
    // to submit the text.
    wizard.ui().tamperProtectionPassword.userSetText(password);
    wizard.ui().actionButton.click();
  }
};

// The gate as the wizard and the class method see the same preferences.
TEST_F(TeardownWizardTest, TheGateForTheWizardAndTheClassMethod) {
  // Holds a space and a two-byte UTF-8 character, so the digest is tried on more than plain ASCII.
  const std::string right = "S3cret \xC3\xA9";
  enum class Prefs { Write, Missing, Folder, NotAList };
  // The two expected results differ in one row: with the digest of "" stored, an empty password
  // passes in the wizard but not in the class method. The number 0 and the text "no" count as off,
  // 1 and "YES" as on. The last three rows offer no preferences to read.
  struct Row {
    const char* what;
    Prefs prefs;
    std::optional<Value> enabled;
    std::optional<std::string> hash;
    std::string password;
    bool wizard;  // removal starts
    bool method;
  } rows[] = {
      {"off", Prefs::Write, Value(false), tamperDigest(right), "wrong", true, true},
      {"on, matching", Prefs::Write, Value(true), tamperDigest(right), right, true, true},
      {"on, wrong", Prefs::Write, Value(true), tamperDigest(right), "wrong", false, false},
      {"a lower-case digest", Prefs::Write, Value(true), "4f3c" + tamperDigest(right).substr(4), right, false, false},
      {"no digest", Prefs::Write, Value(true), std::nullopt, right, false, false},
      {"a blank digest", Prefs::Write, Value(true), std::string("  "), "  ", false, false},
      {"an empty password, its digest stored", Prefs::Write, Value(true), tamperDigest(""), "", true, false},
      {"an empty password", Prefs::Write, Value(true), tamperDigest(right), "", false, false},
      {"enabled as the number 1", Prefs::Write, Value(1), tamperDigest(right), right, true, true},
      {"enabled as the number 0", Prefs::Write, Value(0), tamperDigest(right), "wrong", true, true},
      {"enabled as the text YES", Prefs::Write, Value("YES"), tamperDigest(right), "wrong", false, false},
      {"enabled as the text no", Prefs::Write, Value("no"), tamperDigest(right), "wrong", true, true},
      {"the file missing", Prefs::Missing, std::nullopt, std::nullopt, "wrong", true, true},
      {"unreadable (a folder in its place)", Prefs::Folder, std::nullopt, std::nullopt, "wrong", true, true},
      {"not a property list", Prefs::NotAList, std::nullopt, std::nullopt, "wrong", true, true},
  };
  const fs::path file = platform::systemPath(installer::kCommonPreferencesPlace);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // An earlier row may have left a folder where this one needs a file; remove_all clears either
    // and accepts a missing path.
    fs::remove_all(file);
    if (row.prefs == Prefs::Write) {
      Dictionary entries;
      // An entry without a value is left out of the file, which differs from storing an empty one.
      if (row.enabled) entries.set(kTamperProtectionEnabledKey, *row.enabled);
      if (row.hash) entries.set(kTamperProtectionHashKey, Value(*row.hash));
      ASSERT_TRUE(teardowntest::writeCommonPreferences(entries));
    } else if (row.prefs == Prefs::Folder) {
      fs::create_directories(file);
    } else if (row.prefs == Prefs::NotAList) {
      fs::create_directories(file.parent_path());
      setuptest::writeFile(file, "settings");
    }
    EXPECT_EQ(installer::QMETamperProtection::checkTamperPassword(row.password), row.method);

    // The harness serves all rows, so launches recorded for the row before must go.
    h_.scripted.started.clear();
    // A new wizard for each row reads that row's preferences and starts its attempts at 0.
    auto wizard = h_.make();
    wizard->ui().actionButton.click();
    // With protection off, the click has already started the removal and there is no password to
    // enter.
    if (wizard->currentPane() == teardown::kTamperProtectionPane) enter(*wizard, row.password);
    EXPECT_EQ(!h_.scripted.started.empty(), row.wizard);
    // One refusal is below the limit of 3: the pane stays open with the count at 1, and the field
    // is empty because the check took its text.
    if (!row.wizard) {
      EXPECT_EQ(wizard->currentPane(), teardown::kTamperProtectionPane);
      EXPECT_EQ(wizard->unlockAttempts(), 1);
      EXPECT_EQ(wizard->ui().tamperProtectionPassword.length(), 0u);
    }
  }
  ASSERT_TRUE(teardowntest::protectWith(right));
  // No password at all is refused too when protection is on.
  EXPECT_FALSE(installer::QMETamperProtection::checkTamperPassword(std::nullopt));
}

// The limit is looked at after a refusal, so a correct third entry still passes with two failures
// counted.
TEST_F(TeardownWizardTest, TwoWrongPasswordsThenTheRightOneStartTheRemoval) {
  ASSERT_TRUE(teardowntest::protectWith("right"));
  auto wizard = h_.make();
  EXPECT_TRUE(wizard->tamperEnabled());
  wizard->ui().actionButton.click();
  ASSERT_EQ(wizard->currentPane(), teardown::kTamperProtectionPane);
  EXPECT_FALSE(wizard->ui().tamperProtectionPassword.isHidden());
  // Showing the pane asks for the focus once.
  EXPECT_EQ(wizard->ui().tamperProtectionPassword.firstResponderRequests(), 1u);
  EXPECT_TRUE(wizard->ui().textView.isHidden());
  EXPECT_TRUE(wizard->ui().installationBox.isCurrent());
  enter(*wizard, "wrong");
  enter(*wizard, "also wrong");
  // Refusals 1 and 2 post nothing; an event tells of an accepted password or of the last refusal.
  EXPECT_TRUE(h_.events.empty());
  EXPECT_TRUE(h_.scripted.started.empty());
  // Return in the field checks too.
  wizard->ui().tamperProtectionPassword.userSetText("right");
  wizard->ui().tamperProtectionPassword.userPressReturn();
  ASSERT_EQ(h_.scripted.started.size(), 1u);
  EXPECT_EQ(wizard->currentPane(), teardown::kProgressPane);
  // The accepted password is the one event, even after two wrong ones.
  ASSERT_EQ(h_.events.size(), 1u);
  EXPECT_EQ(h_.events[0], Value(Dictionary{{"ID", Value(teardown::kDefaultTamperAcceptedEventId)},
                                           {"subType", Value("1")},
                                           {"tamperTarget", Value("QAV Uninstall")},
                                           {"tamperTargetType", Value("uninstall")}}));
}

TEST_F(TeardownWizardTest, ThreeWrongPasswordsEndInTheFailureSummary) {
  ASSERT_TRUE(teardowntest::protectWith("right"));
  auto wizard = h_.make();
  wizard->ui().actionButton.click();
  // The third entry reaches the limit, which posts the refusal and then sets the failed state.
  for (const char* password : {"a", "b", "c"}) enter(*wizard, password);
  EXPECT_TRUE(h_.scripted.started.empty());
  // The failed state is 1 here, which the texts turn into the title below.
  EXPECT_EQ(wizard->installerState(), 1);
  EXPECT_EQ(wizard->currentPane(), teardown::kSummaryPane);
  EXPECT_EQ(wizard->ui().summaryTitle.stringValue(), "The removal failed.");
  // The summary must hide the password field, which lies over the same area.
  EXPECT_TRUE(wizard->ui().tamperProtectionPassword.isHidden());
  ASSERT_EQ(h_.events.size(), 1u);
  const std::string refused = teardown::kDefaultTamperRefusedEventId;
  EXPECT_EQ(h_.events[0], Value(Dictionary{{"ID", Value(refused)},
                                           {"subType", Value("2")},
                                           {"tamperTarget", Value("QAV Uninstall")},
                                           {"tamperTargetType", Value("uninstall")}}));
  const std::string accepted = teardown::kDefaultTamperAcceptedEventId;
  // The default identifiers have 32 characters and differ in the last one alone, 1 for accepted
  // and 2 for refused, so mixing them up is easy to miss.
  EXPECT_EQ(refused.size(), 32u);
  EXPECT_EQ(refused.substr(0, 31), accepted.substr(0, 31));
  EXPECT_NE(refused.back(), accepted.back());
  // Close ends the application.
  wizard->ui().actionButton.click();
  EXPECT_EQ(h_.terminations, 1);
}

// Checks the text functions on chosen states first, then the pane, title and icon the wizard shows
// for every state from -1 to 29.
TEST_F(TeardownWizardTest, TextsAndIconsByState) {
  const std::string failed = "The software was not successfully removed.";
  // State 3 has an explanation but no title of its own. The states -1 and 23 and above stand for
  // numbers without texts.
  struct Row {
    int state;
    const char* title;
    std::string explanation;
  } rows[] = {{-1, "Unknown state", ""},       {0, "The removal was successful.", ""},
              {1, "The removal failed.", failed}, {3, "Unknown state", failed},
              {6, "The removal failed.", failed}, {11, "Preparing", ""},
              {15, "Unknown state", ""},          {18, "Unknown state", ""},
              {19, "Stopping services", ""},      {20, "Removing", ""},
              {21, "The removal failed.", failed}, {22, "Preparing", ""},
              {23, "Unknown state", ""},          {26, "Unknown state", ""},
              {27, "Unknown state", ""},          {28, "Unknown state", ""},
              {29, "Unknown state", ""}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.state);
    EXPECT_EQ(teardown::titleForState(row.state), row.title);
    EXPECT_EQ(teardown::explanationForState(row.state), row.explanation);
  }
  for (int state = -1; state <= 29; ++state) {
    SCOPED_TRACE(state);
    // Each state needs a new wizard, since one that already shows its summary may keep it when
    // another state arrives.
    auto wizard = h_.make();
    wizard->setInstallerState(state);
    // The test for -1 comes first because the cast would turn it into a huge unsigned number.
    const bool completes = state >= 0 && isCompletionState(static_cast<unsigned>(state));
    EXPECT_EQ(wizard->currentPane() == teardown::kSummaryPane, completes);
    if (completes) {
      EXPECT_EQ(wizard->ui().summaryTitle.stringValue(), teardown::titleForState(state));
      const bool caution = isFailureState(state) != 0;
      // The harness made the caution image 2 pixels wide and the success image 1, so the width
      // tells which was set.
      EXPECT_EQ(wizard->ui().summaryIconButton.image()->pixelWidth, caution ? 2 : 1);
    } else if (state != 22) {
      // State 22 is left out because the wizard's state member begins with that value, so setting
      // it need not write the label.
      EXPECT_EQ(wizard->ui().progressTextField.stringValue(), teardown::titleForState(state) + "...");
    }
  }
}

}  // namespace
