/*
 * Tests the alert router at two depths. The simpler tests call its handlers directly with made-up
 * notifications and fake settings or redeemers; the others register its observers and let helper
 * processes post notifications and answer tickets. Tray bundles a run loop, an application and a
 * router, and runUntil turns that loop until a condition holds, which is needed wherever a result
 * is posted back to the main loop. Tests that expect no alert first make sure the work has gone
 * through, so that an invisible window means something.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "configd/policyd/PolicydTestSupport.h"
#include "foundation/settingsclient/QAVGlobalSettingsClient.h"
#include "foundation/settingsclient/QAVGlobalSettingsProtocol.h"
#include "foundation/vvf/QuarixVVF.h"
#include "platform/core/Mutex.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/ui/UiTestSupport.h"
#include "scanserver/scanprotocol/QMEQMSessionProtocol.h"
#include "scanserver/threatreport/OnAccessPopupRecord.h"
#include "testing/devicecontrol/DeviceControlProcess.h"
#include "testing/heartbeatdaemon/HeartbeatDaemonProcess.h"
#include "testing/qmservice/QMServiceProcess.h"
#include "testing/servicemanager/ServiceManagerProcess.h"
#include "testing/testkit/SandboxRoot.h"
#include "uiserver/alerts/AlertRouter.h"

namespace {

using platform::Array;
using platform::Dictionary;
using platform::Notification;
using platform::Value;

// Settings the test sets; counts the reads of the common ones.
class FakeSettings : public uiserver::AlertSettings {
 public:
  std::map<std::string, Value> common;
  // The router already reads both keys in its constructor, so tests compare against a baseline,
  // not against zero.
  int commonReads = 0;
  // An absent key gives a null value, as the interface requires.
  Value commonValue(const std::string& key) override {
    ++commonReads;
    auto it = common.find(key);
    return it == common.end() ? Value() : it->second;
  }
  // The struct's defaults: messaging enabled, no custom message, no failure.
  Messaging deviceControlMessaging() override { return {}; }
};

// Log lines from any thread.
class Lines {
 public:
  // The returned function refers to this object, so the recorder must outlive every router and
  // client that logs to it.
  uiserver::AlertLog log() {
    return [this](std::string_view, const std::string& line) {
      platform::MutexLock lock(mutex_);
      lines_.push_back(line);
    };
  }
  bool contains(const std::string& prefix) {
    platform::MutexLock lock(mutex_);
    // rfind with position 0 can match only at the start of a line, so "Received" finds "Received
    // details" but not "Not Received".
    for (const auto& line : lines_)
      if (line.rfind(prefix, 0) == 0) return true;
    return false;
  }

 private:
  platform::Mutex mutex_;
  std::vector<std::string> lines_ QX_GUARDED_BY(mutex_);
};

// The router is declared last and so destroyed first, while the loop, application, settings of the
// product and line recorder it refers to still exist.
struct Tray {
  platform::RunLoop loop;
  uitest::TestServices services;
  platform::ui::Application application{loop, services.services()};
  foundation::QuarixVVF vvf;
  Lines lines;
  // Borrowed from the router, which owns it; null when the test brings its own settings.
  FakeSettings* settings = nullptr;
  std::vector<bool> threatStatus;
  std::unique_ptr<uiserver::AlertRouter> router;

  explicit Tray(std::unique_ptr<uiserver::AlertSettings> s = nullptr, uiserver::C2Redeemer redeem = {}) {
    if (!s) {
      auto fake = std::make_unique<FakeSettings>();
      settings = fake.get();
      s = std::move(fake);
    }
    // The fields follow Setup's order. The empty braces leave the quarantine manager command
    // unset, and the lambda returning false replaces the system's hidden-file check.
    router = std::make_unique<uiserver::AlertRouter>(uiserver::AlertRouter::Setup{
        application, vvf, std::move(s), std::move(redeem), [this](bool on) { threatStatus.push_back(on); }, {},
        [](const std::string&) { return false; }, lines.log()});
  }
  // Turns the loop in short steps, so conditions outside it are seen too.
  bool runUntil(const std::function<bool()>& done) {
    // The condition is tried before each turn of the loop and once more after the deadline, so a
    // result that arrives in the last step still counts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      loop.runFor(std::chrono::milliseconds(10));
    }
    return done();
  }
  bool deviceAlertShown() { return router->deviceAlertController().alertWindow().window().isVisible(); }
};

// The poster defaults to this process's own user, which passes the router's check. Passing nullopt
// makes a notification whose poster is unknown.
Notification post(const std::string& name, Value info, std::optional<std::uint32_t> uid = ::geteuid()) {
  Notification n;
  n.name = name;
  n.userInfo = std::move(info);
  n.posterUid = uid;
  return n;
}

Value threatRecord(int id) {
  return Value(Dictionary{{"ThreatId", Value(id)}, {"ThreatName", Value("EICAR")}});
}

TEST(AlertRouting, AlertTypeAndItsChanges) {
  // Only "N" suppresses the alert; an absent setting behaves like "Y".
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {"N", false}, {"Y", true}, {std::nullopt, true}};
  for (const auto& [type, shown] : cases) {
    Tray tray;
    if (type) tray.settings->common["AlertType"] = Value(*type);
    // The constructor read the preferences before the test could set any, so they are read again
    // here.
    tray.router->getAlertPreferences();
    tray.router->onAccessNotification(post(uiserver::kOnAccessAlertNotification, threatRecord(1)));
    EXPECT_EQ(tray.router->onAccessAlertPanel().alertWindow().window().isVisible(), shown);
    // A suppressed alert must leave the menu-bar status alone as well, hence the empty list.
    EXPECT_EQ(tray.threatStatus, shown ? std::vector<bool>{true} : std::vector<bool>{});
  }
  Tray tray;
  tray.settings->common["AlertMessage"] = Value("Call IT");
  // The setting above changed after the router had read it. An unrelated key must cause no read,
  // so the cached message stays empty until the change names "AlertMessage".
  const int reads = tray.settings->commonReads;
  auto changed = [](const std::string& key) {
    return post(QAVGlobalSettingsDidChangeNotification, Value(Dictionary{{QAVGlobalSettingsKeyModified, Value(key)}}));
  };
  tray.router->handleGlobalSettingsDidChange(changed("LogFilePath"));
  EXPECT_EQ(tray.settings->commonReads, reads);
  EXPECT_FALSE(tray.router->alertMessage());
  tray.router->handleGlobalSettingsDidChange(changed("AlertMessage"));
  EXPECT_EQ(tray.router->alertMessage(), std::string("Call IT"));
  // The panel resets the menu-bar item through the router.
  tray.router->onAccessNotification(post(uiserver::kOnAccessAlertNotification, threatRecord(1)));
  // Closing the panel calls back into the router, which adds the false after the true of the
  // alert.
  tray.router->onAccessAlertPanel().closeAlert();
  EXPECT_EQ(tray.threatStatus, (std::vector<bool>{true, false}));
}

TEST(AlertRouting, OnlyTrustedPostersRaiseAlerts) {
  Tray tray;
  int redemptions = 0;
  // Replaces the tray's router with one that only counts redemptions, so a ticket that passes the
  // check shows up as a number.
  tray.router = std::make_unique<uiserver::AlertRouter>(uiserver::AlertRouter::Setup{
      tray.application, tray.vvf, std::make_unique<FakeSettings>(),
      [&](const std::string&, auto, auto) { ++redemptions; }, {}, {}, [](const std::string&) { return false; },
      tray.lines.log()});
  // Must be neither root nor this user: 4242 when the test runs as root, otherwise a very high
  // number.
  const std::uint32_t other = ::geteuid() == 0 ? 4242 : 0xfffffff0u;
  // The second round has no poster at all, which must be refused like a foreign one.
  for (const std::optional<std::uint32_t>& uid : {std::optional<std::uint32_t>(other), std::optional<std::uint32_t>()}) {
    tray.router->onAccessNotification(post(uiserver::kOnAccessAlertNotification, threatRecord(1), uid));
    tray.router->c2EventNotification(
        post(uiserver::kC2TicketNotification, Value(Dictionary{{uiserver::kC2TicketKey, Value("t")}}), uid));
  }
  EXPECT_FALSE(tray.router->onAccessAlertPanel().alertWindow().window().isVisible());
  EXPECT_EQ(redemptions, 0);
  // Root's number 0 is accepted whichever user runs the test.
  tray.router->c2EventNotification(
      post(uiserver::kC2TicketNotification, Value(Dictionary{{uiserver::kC2TicketKey, Value("t")}}), 0));
  EXPECT_EQ(redemptions, 1);
}

// Real posts of another user reach the tray's observers and change nothing.
TEST(AlertRouting, AnotherUsersPostsAreIgnored) {
  testkit::SandboxRoot root;
  if (::geteuid() != 0) GTEST_SKIP() << "posting as another user needs root";
  ::chmod(root.path().c_str(), 0755);
  Tray tray;
  int redemptions = 0;
  tray.router = std::make_unique<uiserver::AlertRouter>(uiserver::AlertRouter::Setup{
      tray.application, tray.vvf, std::make_unique<FakeSettings>(),
      [&](const std::string&, auto, auto) { ++redemptions; }, [&](bool on) { tray.threatStatus.push_back(on); }, {},
      [](const std::string&) { return false; }, tray.lines.log()});
  tray.router->registerObservers();
  // The test's own observers prove that the posts arrived. Without them, a notification lost on
  // the way would look the same as one the router refused.
  std::vector<Notification> seen;
  auto& centre = platform::DistributedNotificationCenter::shared();
  auto watchAlerts = centre.addObserver(platform::NotificationFilter(uiserver::kOnAccessAlertNotification),
                                        [&](const Notification& n) { seen.push_back(n); }, &tray.loop);
  auto watchTickets = centre.addObserver(platform::NotificationFilter(uiserver::kC2TicketNotification),
                                         [&](const Notification& n) { seen.push_back(n); }, &tray.loop);
  // Posts from a process running as user 65534, so the poster recorded on delivery is a real
  // foreign one and not a field filled in by the test.
  testkit::StandInProcess alert(NOTIFY_POSTER_PEER, {"--uid", "65534", uiserver::kOnAccessAlertNotification, "other",
                                                     "ThreatId=1", "ThreatName=Fake"});
  testkit::StandInProcess ticket(NOTIFY_POSTER_PEER, {"--uid", "65534", uiserver::kC2TicketNotification,
                                                      uiserver::kC2NotificationSender,
                                                      std::string(uiserver::kC2TicketKey) + "=t"});
  ASSERT_TRUE(alert.waitFor("posted"));
  ASSERT_TRUE(ticket.waitFor("posted"));
  ASSERT_TRUE(tray.runUntil([&] { return seen.size() >= 2; }));
  // The router's observers run on the same loop; give them their turn.
  tray.loop.runFor(std::chrono::milliseconds(100));
  for (const auto& n : seen) EXPECT_EQ(n.posterUid, 65534u);
  EXPECT_FALSE(tray.router->onAccessAlertPanel().alertWindow().window().isVisible());
  EXPECT_TRUE(tray.threatStatus.empty());
  EXPECT_EQ(redemptions, 0);
  // This user's own post counts.
  ASSERT_TRUE(centre.post(uiserver::kOnAccessAlertNotification, {}, threatRecord(2)));
  EXPECT_TRUE(tray.runUntil([&] { return tray.router->onAccessAlertPanel().alertWindow().window().isVisible(); }));
}

TEST(AlertRouting, CommandAndControlTickets) {
  // Answers on a thread of its own, as a connection's queue does.
  std::map<std::string, std::optional<Array>> tickets = {
      {"five", Array{Value(Dictionary{{"path", Value("/bin/a")}}), Value(Dictionary{{"path", Value("/bin/b")}})}},
      {"expired", std::nullopt}};
  // Kept so that the threads can be joined at the end.
  std::vector<std::thread> replies;
  Tray tray(nullptr, [&](const std::string& ticket, auto reply, auto) {
    // The events are copied into the thread's lambda, so the map is read only on the test's
    // thread.
    replies.emplace_back([reply, events = tickets[ticket]] { reply(events); });
  });
  auto ticketPost = [](const std::string& t) {
    return post(uiserver::kC2TicketNotification, Value(Dictionary{{uiserver::kC2TicketKey, Value(t)}}));
  };
  tray.router->c2EventNotification(ticketPost("expired"));
  // The reply arrives on another thread and is posted to the loop, so the line appears only after
  // the loop has turned.
  EXPECT_TRUE(tray.runUntil([&] { return tray.lines.contains("unable to redeem ticket, ticket expired"); }));
  EXPECT_TRUE(tray.lines.contains("Received notification for C3 event(s) with ticket: expired"));
  tray.router->c2EventNotification(ticketPost("five"));
  auto& window = tray.router->c3AlertController().alertWindow().window();
  EXPECT_TRUE(tray.runUntil([&] { return window.isVisible(); }));
  EXPECT_TRUE(tray.lines.contains("Received details for 2 C3 events: "));
  EXPECT_EQ(tray.router->c3AlertController().alertList().size(), 2u);
  // The checks above do not return on failure, so the joins are reached either way; destroying a
  // thread that is still joinable would end the process.
  for (auto& t : replies) t.join();
}

TEST(AlertRouting, CommandAndControlWithoutAConnection) {
  auto helper = foundation::QMEXPCClientHelper::create();
  // The helper has no service connected, so it can hand out no proxy.
  Tray tray(nullptr, uiserver::xpcC2Redeemer(helper));
  tray.router->c2EventNotification(
      post(uiserver::kC2TicketNotification, Value(Dictionary{{uiserver::kC2TicketKey, Value("t")}})));
  // Needs no turn of the loop: the error is logged within the call itself.
  EXPECT_TRUE(tray.lines.contains("unable to redeem ticket, xpc event handler is invalid: "));
}

// The scan daemon's record, through the quarantine service's stand-in, which
// posts it as the on-access alert: its numeric identifier keeps the second
// detection of the same threat quiet.
TEST(AlertRouting, OnAccessRecordsThroughTheQuarantineService) {
  testkit::SandboxRoot root;
  // The service manager has to be ready before the service and the helper that connects to it.
  servicemanager::ServiceManagerProcess manager;
  ASSERT_TRUE(manager.waitReady());
  qmservice::QMServiceProcess service;
  ASSERT_TRUE(service.started());
  auto helper = foundation::QMEXPCClientHelper::create();
  helper->setRetryDelay(1);
  std::atomic<bool> connected{false};
  helper->connectService(kQuarantineServiceName, qmSessionInterface(),
                         [&](const auto& proxy) { connected = proxy.has_value(); });
  Tray tray;
  // Registered before anything is posted, so the first alert cannot be missed.
  tray.router->registerObservers();
  ASSERT_TRUE(tray.runUntil([&] { return connected.load(); }));
  // Fetches a proxy for each use and dereferences it unchecked, which is valid only once connected
  // is true.
  auto proxy = [&] { return *helper->remoteObjectProxyForService(kQuarantineServiceName, [](const std::string&) {}); };

  const Dictionary scan{{"ScanThreat", Value("EICAR-Test-File")}};
  const auto record = onAccessPopupRecord((root.path() / "gone").string(), scan, false);
  ASSERT_TRUE(record.find(kThreatIdKey)->isNumber());
  popup(proxy(), record, [](bool) {});
  auto& panel = tray.router->onAccessAlertPanel();
  ASSERT_TRUE(tray.runUntil([&] { return panel.alertWindow().window().isVisible(); }));
  EXPECT_NE(panel.bodyString().find("EICAR-Test-File"), std::string::npos);
  popup(proxy(), record, [](bool) {});
  // The first record adds true. The second adds true from the router and then false, when the
  // panel resets the item for a threat it already lists. Waiting for three entries covers the
  // whole sequence, and the threat count stays at 1.
  ASSERT_TRUE(tray.runUntil([&] { return tray.threatStatus.size() >= 3; }));
  EXPECT_EQ(tray.threatStatus, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(panel.threatCount(), 1u);
  // The connection callback refers to connected, which is destroyed before helper, so the service
  // is disconnected while both exist.
  helper->disconnectService(kQuarantineServiceName);
}

// The heartbeat daemon's stand-in publishes its event details through the
// service manager's; the tray redeems its tickets over XPC.
TEST(AlertRouting, CommandAndControlOverXpc) {
  testkit::SandboxRoot root;
  servicemanager::ServiceManagerProcess manager;
  ASSERT_TRUE(manager.waitReady());
  heartbeatdaemon::HeartbeatDaemonProcess heartbeat(true);
  ASSERT_TRUE(heartbeat.waitReady());
  // Five events are stored under one ticket, more than the alert displays at once, so the list and
  // the displayed part can be told apart.
  ASSERT_TRUE(heartbeat.keepC3Events(
      "five", "[{\"path\": \"/bin/a\"}, {\"path\": \"/bin/b\"}, {\"path\": \"/bin/c\"}, "
              "{\"path\": \"/bin/d\"}, {\"path\": \"/bin/e\"}]"));
  auto helper = foundation::QMEXPCClientHelper::create();
  helper->setRetryDelay(1);
  std::atomic<bool> connected{false};
  helper->connectService(uiserver::kC2EventDetailsService, uiserver::c2EventDetailsInterface(),
                         [&](const auto& proxy) { connected = proxy.has_value(); });
  Tray tray(nullptr, uiserver::xpcC2Redeemer(helper));
  tray.router->registerObservers();
  // The redeemer gives up at once when there is no proxy, so the ticket must not be posted before
  // the connection stands.
  ASSERT_TRUE(tray.runUntil([&] { return connected.load(); }));

  ASSERT_TRUE(heartbeat.postC3Ticket("five"));
  auto& window = tray.router->c3AlertController().alertWindow().window();
  ASSERT_TRUE(tray.runUntil([&] { return window.isVisible(); }));
  EXPECT_EQ(tray.router->c3AlertController().alertList().size(), 5u);
  EXPECT_TRUE(tray.lines.contains("Received details for 5 C3 events: "));
  // The list keeps all 5 events while the alert displays 3 of them.
  EXPECT_TRUE(tray.lines.contains("Displaying alert for 3 out of 5 C3 events"));

  // The same ticket that worked above now gets an answer without an array, which the redeemer
  // turns into nullopt and the router into the expired line.
  ASSERT_TRUE(heartbeat.expireC3Ticket("five"));
  ASSERT_TRUE(heartbeat.postC3Ticket("five"));
  EXPECT_TRUE(tray.runUntil([&] { return tray.lines.contains("unable to redeem ticket, ticket expired"); }));
  helper->disconnectService(uiserver::kC2EventDetailsService);
}

// The device-control daemon's stand-in and the real configuration daemon.
class DeviceControlRouting : public policydtest::PolicydTest {
 protected:
  // The first device is blocked and must be listed. The second is an optical drive with a
  // read-only right, which alertedDeviceEvents drops.
  const char* kBlocked =
      "[{\"com.quarix.devctrl.device.devicetype\": 1, \"com.quarix.devctrl.device.right\": 2},"
      " {\"com.quarix.devctrl.device.devicetype\": 6, \"com.quarix.devctrl.device.right\": 4}]";

  // Writes through a settings client, so the router reads the values back from the daemon. The
  // assertion returns only from this helper; the calling test goes on after a failure.
  void setMessaging(bool enabled, const std::string& message) {
    auto client = QAVGlobalSettingsClient::deviceControlSettingsClientWithDelegate(nullptr);
    client->setBool(enabled, "MessagingDesktopEnabled", Value("test"));
    client->setObject(Value(message), "MessagingDesktopMessage", Value("test"));
    ASSERT_FALSE(client->recentException());
  }
  // Waits until the ticket's redemption has been handed to the main loop.
  void redeemed(Tray& tray, devicecontrol::DeviceControlProcess& daemon, const std::string& ticket) {
    // Three steps in order: the daemon has seen the ticket, the empty block returns once the
    // client's queue has finished the redemption ahead of it, and the loop then runs what that
    // redemption posted. Leaving one out could let a late alert slip past a check that nothing is
    // shown.
    ASSERT_TRUE(tray.runUntil([&] { return daemon.redeemedWithin(ticket, std::chrono::milliseconds(5)); }));
    tray.router->qavDCClient().queue().sync([] {});
    tray.loop.runFor(std::chrono::milliseconds(50));
  }
};

TEST_F(DeviceControlRouting, MessagingFromTheConfigurationDaemon) {
  // Started before the tray, whose router reads its preferences from the daemon during
  // construction.
  startDaemon();
  Tray tray(uiserver::configdAlertSettings());
  tray.router->registerObservers();
  devicecontrol::DeviceControlProcess daemon;
  ASSERT_TRUE(daemon.store("one", kBlocked));
  setMessaging(true, "Call IT");
  ASSERT_TRUE(daemon.post("one"));
  ASSERT_TRUE(tray.runUntil([&] { return tray.deviceAlertShown(); }));
  auto& alert = tray.router->deviceAlertController();
  EXPECT_EQ(alert.titleString(), "Devices blocked");
  // The optical drive was only read-only: not listed.
  EXPECT_EQ(alert.alertedDevices().size(), 1u);
  // The custom message follows the alert's own text after a blank line.
  EXPECT_NE(alert.alertWindow().messageBody().stringValue().find("\n\nCall IT"), std::string::npos);
  EXPECT_TRUE(tray.lines.contains("QAVDC processing \"com.quarix.devctrl.notification.event\" ticket \"one\""));
  // Closed so that the checks below can only see a newly raised alert.
  alert.closeAlert();

  setMessaging(false, "");
  ASSERT_TRUE(daemon.post("one"));
  // Used instead of waiting for a window, since the absence of one cannot be waited for.
  redeemed(tray, daemon, "one");
  EXPECT_FALSE(tray.deviceAlertShown());
  // An unknown ticket answers nil: nothing shown either.
  setMessaging(true, "");
  ASSERT_TRUE(daemon.post("unknown"));
  redeemed(tray, daemon, "unknown");
  EXPECT_FALSE(tray.deviceAlertShown());
}

TEST_F(DeviceControlRouting, WithoutConfigurationDaemonMessagingCountsAsOn) {
  // The configuration daemon is not started here. The failed read sets enabled to true and fills
  // failure, so the log line and the alert both appear.
  Tray tray(uiserver::configdAlertSettings());
  tray.router->registerObservers();
  devicecontrol::DeviceControlProcess daemon;
  ASSERT_TRUE(daemon.store("one", kBlocked));
  ASSERT_TRUE(daemon.post("one"));
  ASSERT_TRUE(tray.runUntil([&] { return tray.deviceAlertShown(); }));
  EXPECT_TRUE(tray.lines.contains("Caught exception while getting configd value for MessagingEnabled: "));
}

TEST_F(DeviceControlRouting, SlowDaemonLeavesTheMainLoopRunning) {
  Tray tray(std::make_unique<FakeSettings>());
  tray.router->registerObservers();
  devicecontrol::DeviceControlProcess daemon;
  ASSERT_TRUE(daemon.store("slow", kBlocked));
  // Makes the daemon hold back its answers, so the redemption blocks on the client's queue.
  ASSERT_TRUE(daemon.late(3));
  int ticks = 0;
  // The repeating timer runs on the tray's loop, so its count rises only while that loop is not
  // blocked.
  auto timer = tray.loop.addTimer(std::chrono::milliseconds(20), true, [&] { ++ticks; });
  ASSERT_TRUE(daemon.post("slow"));
  ASSERT_TRUE(tray.runUntil([&] { return daemon.redeemedWithin("slow", std::chrono::milliseconds(5)); }));
  // While the daemon holds its answer back, the main loop goes on.
  const int before = ticks;
  // An alert that comes too early also ends this wait, and the next check then reports it.
  // Otherwise more than two further ticks show that the loop runs while the answer is outstanding.
  ASSERT_TRUE(tray.runUntil([&] { return ticks > before + 2 || tray.deviceAlertShown(); }));
  EXPECT_FALSE(tray.deviceAlertShown());
  ASSERT_TRUE(tray.runUntil([&] { return tray.deviceAlertShown(); }));
}

TEST_F(DeviceControlRouting, AnotherClientsCallbackIsIgnored) {
  Tray tray(std::make_unique<FakeSettings>());
  devicecontrol::DeviceControlProcess daemon;
  ASSERT_TRUE(daemon.store("one", kBlocked));
  // A second client that the router does not own, handed to it directly as if it had announced the
  // ticket.
  uiserver::QAVDCClient other(tray.loop, tray.lines.log());
  tray.router->deviceControlClient(other, "one");
  // The router works on the queue of the client it was given, so this waits for the other client's
  // queue, not its own.
  other.queue().sync([] {});
  EXPECT_TRUE(tray.lines.contains("Different QAVDCClient received"));
  // Gives any block posted by mistake its turn before the window is checked.
  tray.loop.runFor(std::chrono::milliseconds(50));
  EXPECT_FALSE(tray.deviceAlertShown());
}

}  // namespace
