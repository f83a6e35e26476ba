// "Update Now" and "Cancel Update" against the status-socket stand-in: the
// state tables, which items are enabled, the alerts, and a daemon that
// accepts and never answers.

#include "uiserver/statuslink/QUMAutoUpdateController.h"

#include <gtest/gtest.h>

#include "platform/ui/UiTestSupport.h"
#include "testing/standin/StandInProcess.h"
#include "testing/testkit/SandboxRoot.h"
#include "uiserver/statuslink/FRAlert.h"

namespace {

namespace fp = frprotocol;
using uiserver::QUMAutoUpdateController;

const char* const kCannotUpdate = "Quarix AutoUpdate server cannot update at this time.";
const char* const kSendFailed = "Could not send update request to Quarix AutoUpdate server.";

// Covers both sides of the row bounds and the states that match no row: 17 and 18 in the gap, 20
// above, and -1 and INT32_MIN, which the unsigned comparison puts far above 19.
TEST(FRStateTraits, Table) {
  struct Row {
    std::int32_t state;
    bool usable, cancellable, updating;
  };
  const Row rows[] = {
      {-1, false, false, true}, {0, true, false, false},  {1, true, false, false},   {2, false, true, true},
      {3, false, true, true},   {4, false, true, true},   {5, false, false, true},   {6, true, false, false},
      {7, true, false, false},  {8, true, false, false},  {9, true, false, false},   {10, true, false, false},
      {11, false, false, true}, {12, true, false, false}, {13, true, false, false},  {14, false, false, false},
      {15, false, false, false}, {16, false, true, true}, {17, false, false, true},  {18, false, false, true},
      {19, false, true, true},  {20, false, false, true}, {INT32_MIN, false, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.state);
    const uiserver::FRStateTraits traits = uiserver::frStateTraits(row.state);
    EXPECT_EQ(traits.usable, row.usable);
    EXPECT_EQ(traits.cancellable, row.cancellable);
    EXPECT_EQ(traits.updating, row.updating);
  }
}

class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest()
      : controller_([this](const std::string& message) { alerts_.push_back(message); }, [this] { ++windows_; },
                    std::chrono::milliseconds(300)) {}
  void startServer() {
    server_ = std::make_unique<testkit::StandInProcess>(QUARIX_UPDATE_STATUS_SERVER_PATH, std::vector<std::string>{});
    // A failed ASSERT here leaves only this helper, not the calling test. The same holds for
    // command().
    ASSERT_TRUE(server_->waitReady());
  }
  // Waits for the stand-in's own answer: request lines of earlier
  // connections may come first.
  void command(const std::string& line, std::string answer = {}) {
    // Without an explicit answer the first word of the line is awaited: "status 2" waits for
    // "status". A line with no space is awaited whole.
    if (answer.empty()) answer = line.substr(0, line.find(' '));
    server_->send(line);
    ASSERT_TRUE(server_->waitFor(answer)) << line;
  }

  testkit::SandboxRoot root_;
  std::vector<std::string> alerts_;
  int windows_ = 0;
  QUMAutoUpdateController controller_;
  std::unique_ptr<testkit::StandInProcess> server_;
};

TEST_F(ControllerTest, ItemsEnabledByState) {
  startServer();
  // Cancel is offered only after this process's own accepted update.
  command("status 2");
  // State 2 is both cancellable and updating, so only the missing manual start can make this
  // false.
  EXPECT_FALSE(controller_.validateCancelUpdate());
  command("status 0");
  // Needs the state 0 set just before, as startUpdate would otherwise alert and leave
  // manualStart() false. Once set, the flag stays, so in the loop below the cancel item depends on
  // the state alone.
  controller_.startUpdate();
  ASSERT_TRUE(controller_.manualStart());
  EXPECT_EQ(windows_, 1);
  EXPECT_TRUE(alerts_.empty());
  // 13 is left out: the daemon closes the watch after it, and the second
  // request of the query then fails like any other send.
  for (std::int32_t state = -1; state <= 19; ++state) {
    if (state == fp::kFRStateRestarting) continue;
    SCOPED_TRACE(state);
    command("status " + std::to_string(state));
    const uiserver::FRStateTraits traits = uiserver::frStateTraits(state);
    // The expected values come from frStateTraits itself, whose rows the Table test pins down.
    // State 5, for example, is updating but not cancellable, so both items are off.
    EXPECT_EQ(controller_.validateUpdateNow(), traits.usable && !traits.updating);
    EXPECT_EQ(controller_.validateCancelUpdate(), traits.cancellable && traits.updating);
  }
}

TEST_F(ControllerTest, StartUpdateAlerts) {
  struct Case {
    const char* name;
    std::vector<std::string> setup;  // empty: no daemon at all
    std::string alert;               // empty: accepted, the window opens
  };
  const Case cases[] = {
      {"Unreachable", {}, kCannotUpdate},
      {"Refused", {"answer update refuse"}, kSendFailed},
      {"ShortAnswer", {"reply update short"}, kSendFailed},
      {"AnswerNeverSent", {"reply update never"}, kSendFailed},
      {"WordSevenAccepted", {"answer update 7"}, ""},
      {"Updating", {"status 5"}, kCannotUpdate},
      {"NotConfigured", {"status 15"}, kCannotUpdate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    alerts_.clear();
    windows_ = 0;
    if (!c.setup.empty()) startServer();
    for (const std::string& line : c.setup) command(line);
    // A new controller for each case, because an accepted start would leave manualStart() true for
    // the cases after it.
    QUMAutoUpdateController controller([this](const std::string& message) { alerts_.push_back(message); },
                                       [this] { ++windows_; }, std::chrono::milliseconds(300));
    controller.startUpdate();
    if (c.alert.empty()) {
      EXPECT_TRUE(alerts_.empty());
      EXPECT_EQ(windows_, 1);
      EXPECT_TRUE(controller.manualStart());
    } else {
      EXPECT_EQ(alerts_, std::vector<std::string>{c.alert});
      EXPECT_EQ(windows_, 0);
      EXPECT_FALSE(controller.manualStart());
    }
    // Ends this case's daemon, so that its state and answers do not carry over and a case with an
    // empty setup finds none.
    server_.reset();
  }
}

TEST_F(ControllerTest, CancelRequest) {
  startServer();
  controller_.startUpdate();
  ASSERT_TRUE(controller_.manualStart());
  // cancelUpdate sends nothing unless the state is updating and cancellable, so state 2 has to be
  // in place before the refusal can show.
  command("status 2");
  command("answer cancel refuse");
  controller_.cancelUpdate();
  EXPECT_EQ(alerts_, std::vector<std::string>{"Could not send cancel update request to Quarix AutoUpdate server."});
  alerts_.clear();
  command("answer cancel accept");
  controller_.cancelUpdate();
  EXPECT_TRUE(alerts_.empty());
  // Nothing to cancel: no request, no message.
  command("status 0");
  // The refusal is armed on purpose: had a request been sent in state 0, it would have raised an
  // alert, so the empty list shows that none went out.
  command("answer cancel refuse");
  controller_.cancelUpdate();
  EXPECT_TRUE(alerts_.empty());
}

TEST_F(ControllerTest, DaemonThatNeverAnswersEndsAtTheDeadline) {
  startServer();
  command("hang on");
  // The first question times out after 300 ms and answers false, which skips the second one. The
  // cancel check below does not even connect, as no update was started.
  EXPECT_FALSE(controller_.validateUpdateNow());
  EXPECT_FALSE(controller_.validateCancelUpdate());
  controller_.startUpdate();
  EXPECT_EQ(alerts_, std::vector<std::string>{kCannotUpdate});
  controller_.cancelUpdate();
  // Still the one alert from startUpdate: the unanswered question makes isUpdating() false, and
  // cancelUpdate returns silently.
  EXPECT_EQ(alerts_.size(), 1u);
}

TEST_F(ControllerTest, StateThirteenQueryDoesNotEndTheProcess) {
  startServer();
  command("status 13");
  // Whether the second request still finds the connection open is up to
  // the daemon's timing; either answer is one of the two rows.
  const bool available = controller_.isUpdateAvailable();
  (void)available;
  // May alert or not, depending on the same timing, so the alerts are not checked. The test passes
  // if the process survives sending on a closed connection.
  controller_.startUpdate();
  SUCCEED();
}

TEST(FRAlertPort, ModalAlertWithTitleAndOk) {
  uitest::TestServices services;
  platform::RunLoop loop;
  platform::ui::Application application(loop, services.services());
  uiserver::applicationAlertPort(application)(kCannotUpdate);
  // The loop is never run here, so the alert is still pending and can be inspected without anyone
  // pressing its button.
  ASSERT_EQ(application.pendingAlerts().size(), 1u);
  const platform::ui::Alert& alert = application.pendingAlerts().front()->alert();
  EXPECT_EQ(alert.messageText, "Quarix AutoUpdate Error");
  EXPECT_EQ(alert.informativeText, kCannotUpdate);
  ASSERT_EQ(alert.buttons.size(), 1u);
  EXPECT_EQ(alert.buttons.front().title, "OK");
}

}  // namespace
