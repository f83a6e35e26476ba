/*
 * Exercises the settings client from its factories through to a running daemon. Each test first
 * makes its own sandbox root; the ones that need a server then start a `PolicydProcess` and wait
 * for its did-start before they rely on it. Two kinds of traffic are checked: messages from client
 * to daemon, read back through the same client, and notifications from the daemon, counted by a
 * delegate or collected by an observer. Where a test must show that something is not announced, it
 * relies on the order of one poster's notifications instead of on a pause.
 */
#include "foundation/settingsclient/QAVGlobalSettingsClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <set>
#include <thread>

#include "configd/policyd/PolicydProcess.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/runloop/RunLoop.h"
#include "testing/testkit/SandboxRoot.h"

using namespace std::chrono_literals;
using platform::Value;

namespace {

// Counts the start callbacks. The counter is atomic because the callback runs on the delivering
// thread while the test body reads it.
struct CountingDelegate : QAVGlobalSettingsClientDelegate {
  std::atomic<int> restarts{0};
  void globalSettingsServerDidRestart(QAVGlobalSettingsClient&) override { ++restarts; }
};

// Needs no daemon: names, protocol and delegate can all be read from a client that has never sent
// a message.
TEST(QAVGlobalSettingsClient, FactoriesBindTheDomainsNamesAndStartNotifications) {
  testkit::SandboxRoot root;
  using Factory = std::unique_ptr<QAVGlobalSettingsClient> (*)(QAVGlobalSettingsClientDelegate*);
  // The expected strings are written out here, not taken from `kQAVSettingsDomains`, so a wrong
  // entry in that table can't make the test agree with itself.
  const struct {
    Factory make;
    const char* name;
    const char* started;
  } cases[] = {
      {&QAVGlobalSettingsClient::updateSettingsClientWithDelegate, "com.quarix.UpdatePreferences",
       "com.quarix.UpdatePreferences.didStart"},
      {&QAVGlobalSettingsClient::commonSettingsClientWithDelegate, "com.quarix.CommonPreferences",
       "com.quarix.CommonPreferences.didStart"},
      {&QAVGlobalSettingsClient::deviceControlSettingsClientWithDelegate, "com.quarix.DeviceControl",
       "com.quarix.DeviceControlPreferences.didStart"},
      {&QAVGlobalSettingsClient::appControlSettingsClientWithDelegate, "com.quarix.AppControl",
       "com.quarix.AppPreferences.didStart"},
      {&QAVGlobalSettingsClient::helmSettingsClientWithDelegate, "com.quarix.HelmPreferences",
       "com.quarix.HelmPreferences.didStart"},
      {&QAVGlobalSettingsClient::heartbeatSettingsClientWithDelegate, "com.quarix.HeartbeatPreferences",
       "com.quarix.HeartbeatPreferences.didStart"},
      {&QAVGlobalSettingsClient::ntpSettingsClientWithDelegate, "com.quarix.NetworkThreatProtection",
       "com.quarix.NetworkThreatProtection.didStart"},
      {&QAVGlobalSettingsClient::webControlSettingsClientWithDelegate, "com.quarix.WebControlPreferences",
       "com.quarix.WebControlPreferences.didStart"},
      {&QAVGlobalSettingsClient::scansSettingsClientWithDelegate, "com.quarix.ScansPreferences",
       "com.quarix.ScansPreferences.didStart"},
  };
  // Declared outside the loop, so it outlives every client that points to it.
  CountingDelegate delegate;
  for (const auto& c : cases) {
    auto client = c.make(&delegate);
    EXPECT_EQ(client->remoteServerName(), c.name);
    // A client without a notification name yields "" here, which differs from every expected name
    // and fails the comparison.
    EXPECT_EQ(client->serverDidStartNotificationName().value_or(""), c.started);
    EXPECT_EQ(client->protocolName(), "QAVGlobalSettingsProtocol");
    EXPECT_EQ(client->delegate(), &delegate);
    // Clients from these factories are expected not to repeat a message after an exception; the
    // caller sees the failure at once.
    EXPECT_FALSE(client->retryAfterException());
  }
}

// The captured text is compared as a whole, so a second notice, or any other output on standard
// error, fails the test as surely as a missing one.
TEST(QAVGlobalSettingsClient, OlderFactoriesLogTheirNoticeOncePerCreationAndHaveNoStartNotification) {
  testkit::SandboxRoot root;
  const struct {
    std::unique_ptr<QAVGlobalSettingsClient> (*make)();
    const char* name;
    const char* notice;
  } cases[] = {
      {&QAVGlobalSettingsClient::createUpdateSettingsClient, "com.quarix.UpdatePreferences",
       "+[QAVGlobalSettingsClient createUpdateSettingsClient] is deprecated. Use "
       "updateSettingsClientWithDelegate:(id<QAVGlobalSettingsClientDelegate>)delegate instead\n"},
      {&QAVGlobalSettingsClient::createCommonSettingsClient, "com.quarix.CommonPreferences",
       "+[QAVGlobalSettingsClient createCommonSettingsClient] is deprecated. Use "
       "commonSettingsClientWithDelegate:(id<QAVGlobalSettingsClientDelegate>)delegate instead\n"},
      {&QAVGlobalSettingsClient::createDeviceControlSettingsClient, "com.quarix.DeviceControl",
       "+[QAVGlobalSettingsClient createDeviceControlSettingsClient] is deprecated. Use "
       "deviceControlSettingsClientWithDelegate:(id<QAVGlobalSettingsClientDelegate>)delegate instead\n"},
      {&QAVGlobalSettingsClient::createAppControlSettingsClient, "com.quarix.AppControl",
       "+[QAVGlobalSettingsClient createAppControlSettingsClient] is deprecated. Use "
       "appControlSettingsClientWithDelegate:(id<QAVGlobalSettingsClientDelegate>)delegate instead\n"},
  };
  for (const auto& c : cases) {
    // Capture has to begin before the factory runs, as the notice is written during creation.
    testing::internal::CaptureStderr();
    auto client = c.make();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.notice);
    EXPECT_EQ(client->remoteServerName(), c.name);
    // The optional itself must be empty; a name that is present but blank would not pass.
    EXPECT_FALSE(client->serverDidStartNotificationName());
    EXPECT_EQ(client->delegate(), nullptr);
  }
}

// Follows one client through both states: made and used with no server present, then used again
// after the server starts, without being created anew.
TEST(QAVGlobalSettingsClient, ADaemonThatIsNotRunningAnswersZeroUntilItsDomainAnnouncesItself) {
  testkit::SandboxRoot root;
  CountingDelegate delegate;
  auto client = QAVGlobalSettingsClient::commonSettingsClientWithDelegate(&delegate);
  // False alone doesn't show a failure, as an unset switch would read the same; the exception
  // checked next makes the difference.
  EXPECT_FALSE(client->boolForKey("OnAccessEnabled"));
  EXPECT_EQ(client->recentException()->name(), kQuarixNilProxyException);

  policydtest::PolicydProcess daemon;
  ASSERT_TRUE(daemon.waitStarted());
  EXPECT_EQ(delegate.restarts, 1);  // its domain's notification came before the daemon's did-start
  // One-way, so it returns before the daemon has handled it. The read that follows goes over the
  // same client and must already see the new value.
  client->setBool(true, "OnAccessEnabled", Value());
  EXPECT_TRUE(client->boolForKey("OnAccessEnabled"));
  // A successful message leaves no exception behind: the nil proxy failure from before the start
  // is gone.
  EXPECT_FALSE(client->recentException());
}

// Two domains are announced under names other than their registered ones;
// each client hears its own domain's announcement once per start, and
// nothing under the name the common rule would give.
TEST(QAVGlobalSettingsClient, EachClientHearsItsOwnDomainsAnnouncementOnly) {
  testkit::SandboxRoot root;
  // Declared before the clients and so destroyed after them, since a client does not own its
  // delegate.
  CountingDelegate deviceControl, appControl, common;
  auto deviceControlClient = QAVGlobalSettingsClient::deviceControlSettingsClientWithDelegate(&deviceControl);
  auto appControlClient = QAVGlobalSettingsClient::appControlSettingsClientWithDelegate(&appControl);
  auto commonClient = QAVGlobalSettingsClient::commonSettingsClientWithDelegate(&common);
  // Counts announcements under the names that adding `.didStart` to the registered name would
  // give, for example `com.quarix.DeviceControl.didStart`. It has to stay 0.
  std::atomic<int> byTheCommonRule{0};
  // Holds the tokens until the test ends, so both observers cover both starts.
  std::vector<platform::ObserverToken> observers;
  for (const char* name : {"com.quarix.DeviceControl.didStart", "com.quarix.AppControl.didStart"}) {
    observers.push_back(platform::DistributedNotificationCenter::shared().addObserver(
        platform::NotificationFilter(name), [&](const platform::Notification&) { ++byTheCommonRule; }));
  }
  // `start` doubles as the expected count: after the first daemon each delegate stands at 1, after
  // the second at 2. A missed or doubled announcement breaks the equality in that round.
  for (int start = 1; start <= 2; ++start) {
    policydtest::PolicydProcess daemon;
    // One poster's notifications arrive in order: every domain's before the did-start.
    ASSERT_TRUE(daemon.waitStarted());
    EXPECT_EQ(deviceControl.restarts, start);
    EXPECT_EQ(appControl.restarts, start);
    EXPECT_EQ(common.restarts, start);
    // The first daemon has to be gone before the next round starts another on the same root.
    EXPECT_TRUE(daemon.stop());
  }
  EXPECT_EQ(byTheCommonRule, 0);
}

// Sends a fixed series of changes, some silent and some with a sender, then compares the full list
// of announcements, order included.
TEST(QAVGlobalSettingsClient, ChangesNamingASenderAreAnnouncedAndRestoresAnnounceTheDefaults) {
  testkit::SandboxRoot root;
  platform::RunLoop loop;
  // The daemon's other domains announce changes of their own meanwhile.
  const std::set<std::string> keys{"Silent", "A", "B", "NoDefault", "Marker"};
  // Needs no lock: the observer is given `loop`, and the test runs that loop itself further down.
  std::vector<Value> announced;
  auto token = platform::DistributedNotificationCenter::shared().addObserver(
      platform::NotificationFilter(QAVGlobalSettingsDidChangeNotification),
      [&](const platform::Notification& n) {
        // `find` gives a pointer, tested before use because a notification may lack the key.
        const Value* key = n.userInfo.find(QAVGlobalSettingsKeyModified);
        if (key && keys.count(key->stringValue())) announced.push_back(n.userInfo);
      },
      &loop);
  // The client hears the start notification before its first message, so no
  // late one moves it to a new connection between its one-way messages.
  CountingDelegate started;
  auto client = QAVGlobalSettingsClient::deviceControlSettingsClientWithDelegate(&started);
  policydtest::PolicydProcess daemon;
  ASSERT_TRUE(daemon.waitStarted());
  // Stops here if the start was not heard, as the messages below could then be split over two
  // connections.
  ASSERT_EQ(started.restarts, 1);
  const Value gui("com.quarix.component.gui");
  // A null sender: the value is stored but must not show up in `announced`.
  client->setObject(Value(1), "Silent", Value());
  client->setObject(Value("x"), "A", gui);
  client->setObject(Value("x"), "A", gui);  // unchanged: nothing to announce
  client->removeObjectForKey("A", gui);
  // Gives B a default of 5. B is then silently set to 6, so the restore below has a real change to
  // make, from 6 back to 5.
  client->registerDefaults(Value(platform::Dictionary{{"B", Value(5)}}));
  client->setObject(Value(6), "B", Value());
  client->setObject(Value(7), "NoDefault", Value());
  // The restore names the GUI as its sender, yet the announcement for B is expected to carry
  // `com.quarix.component.defaults` as its source. NoDefault has nothing to return to, so it keeps
  // 7 and is not announced.
  client->restoreDefaultsForKeys(Value(platform::Array{Value("B"), Value("NoDefault")}), gui);
  client->setObject(Value(true), "Marker", gui);  // anything wrongly announced arrives before it
  EXPECT_EQ(client->objectForKey("B"), Value(5));
  EXPECT_EQ(client->objectForKey("NoDefault"), Value(7));  // no default: left as it was
  EXPECT_FALSE(client->recentException());

  // Builds the user information of one announcement. The comparison covers the whole dictionary,
  // so an extra entry would fail as well.
  auto info = [](const char* key, const char* type, const char* source) {
    return Value(platform::Dictionary{{QAVGlobalSettingsKeyModified, Value(key)},
                                      {QAVGlobalSettingsModificationType, Value(type)},
                                      {QAVGlobalSettingsModifiedSource, Value(source)}});
  };
  // Four announcements from nine messages: A is set and removed, B is restored, and Marker closes
  // the series. The repeated set of A adds none.
  const std::vector<Value> expected{
      info("A", QAVGlobalSettingsValueModified, "com.quarix.component.gui"),
      info("A", QAVGlobalSettingsValueRemoved, "com.quarix.component.gui"),
      info("B", QAVGlobalSettingsValueModified, "com.quarix.component.defaults"),
      info("Marker", QAVGlobalSettingsValueModified, "com.quarix.component.gui"),
  };
  // One poster's notifications arrive in order; silent changes post nothing.
  ASSERT_TRUE(loop.runFor(30s, [&] { return announced.size() >= expected.size(); }));
  EXPECT_EQ(announced, expected);
}

// Every kind of value comes back whole, small ones and large ones (replies
// the daemon keeps encoded), and an absent key as null.
TEST(QAVGlobalSettingsClient, ObjectForKeyAnswersEveryKindOfValueWhole) {
  testkit::SandboxRoot root;
  policydtest::PolicydProcess daemon;
  ASSERT_TRUE(daemon.waitStarted());
  // Uses the constructor that takes only a name. The daemon is already up, so the test has no need
  // to hear a start.
  QAVGlobalSettingsClient client("com.quarix.CommonPreferences");
  // 3000 entries that alternate between text and numbers: `key 0` holds "text 0", `key 1` holds 1.
  std::vector<platform::Dictionary::Entry> large;
  for (int i = 0; i < 3000; ++i)
    large.emplace_back("key " + std::to_string(i), i % 2 ? Value(i) : Value("text " + std::to_string(i)));
  // Chosen for the edges: the smallest signed and largest unsigned 64-bit integers, the latter too
  // big for a signed one, a fraction that binary can't hold exactly, text beyond ASCII, and an
  // empty value of each container kind.
  const std::vector<std::pair<std::string, Value>> cases = {
      {"False", Value(false)},
      {"Zero", Value(0)},
      {"Smallest", Value(std::numeric_limits<std::int64_t>::min())},
      {"Unsigned", Value(std::numeric_limits<std::uint64_t>::max())},
      {"Real", Value(-1.0 / 3.0)},
      {"Date", Value(platform::Date{600000000.5})},
      {"EmptyData", Value(platform::Data{})},
      {"Data", Value(platform::Data(300, 0xA5))},
      {"EmptyText", Value("")},
      {"Text", Value("Gr\xC3\xBC\xC3\x9F"
                     "e \xF0\x9F\x98\x80 and a text longer than a short one")},
      {"EmptyList", Value(platform::Array{})},
      {"EmptyDictionary", Value(platform::Dictionary{})},
      {"Nested",
       Value(platform::Dictionary{{"list", platform::Array{Value(1), Value("two"), platform::Array{}}},
                                  {"inner", platform::Dictionary{{"deep", platform::Data{1}}}}})},
      {"Large", Value(platform::Dictionary::fromEntries(std::move(large)))},
  };
  for (const auto& [key, value] : cases) client.setObject(value, key, Value());
  // Reads everything twice, so that an answer the daemon has kept from the first round is checked
  // as well as a fresh one.
  for (int read = 0; read < 2; ++read) {
    for (const auto& [key, value] : cases) {
      const Value back = client.objectForKey(key);
      EXPECT_TRUE(back == value) << key << ": " << back;
      // Checked apart from equality, so that a value returned as another kind, such as false as 0,
      // is noticed even if the two compare equal.
      EXPECT_EQ(back.kind(), value.kind()) << key;
    }
  }
  EXPECT_TRUE(client.objectForKey("Absent").isNull());
  // Shows that the null for `Absent` was a real answer and not a failed message.
  EXPECT_FALSE(client.recentException());
}

// Calls `serverDidStart` directly, with no daemon, so the callback would have happened by the time
// the count is read and no waiting is needed.
TEST(QAVGlobalSettingsClient, AClearedDelegateIsNotTold) {
  testkit::SandboxRoot root;
  CountingDelegate delegate;
  auto client = QAVGlobalSettingsClient::scansSettingsClientWithDelegate(&delegate);
  client->setDelegate(nullptr);
  // Carries the domain's own start name, so the only reason for silence is the cleared delegate.
  platform::Notification started;
  started.name = "com.quarix.ScansPreferences.didStart";
  client->serverDidStart(started);
  EXPECT_EQ(delegate.restarts, 0);
}

}  // namespace
