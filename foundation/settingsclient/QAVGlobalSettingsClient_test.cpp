#include "foundation/settingsclient/QAVGlobalSettingsClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/runloop/RunLoop.h"
#include "testing/settingsserver/SettingsServerProcess.h"
#include "testing/testkit/SandboxRoot.h"

using namespace std::chrono_literals;
using platform::Value;

namespace {

struct CountingDelegate : QAVGlobalSettingsClientDelegate {
  std::atomic<int> restarts{0};
  void globalSettingsServerDidRestart(QAVGlobalSettingsClient&) override { ++restarts; }
};

template <typename Pred>
bool eventually(Pred pred, std::chrono::steady_clock::duration limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(QAVGlobalSettingsClient, FactoriesBindTheDomainsNamesAndStartNotifications) {
  testkit::SandboxRoot root;
  using Factory = std::unique_ptr<QAVGlobalSettingsClient> (*)(QAVGlobalSettingsClientDelegate*);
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
  CountingDelegate delegate;
  for (const auto& c : cases) {
    auto client = c.make(&delegate);
    EXPECT_EQ(client->remoteServerName(), c.name);
    EXPECT_EQ(client->serverDidStartNotificationName().value_or(""), c.started);
    EXPECT_EQ(client->protocolName(), "QAVGlobalSettingsProtocol");
    EXPECT_EQ(client->delegate(), &delegate);
    EXPECT_FALSE(client->retryAfterException());
  }
}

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
    testing::internal::CaptureStderr();
    auto client = c.make();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.notice);
    EXPECT_EQ(client->remoteServerName(), c.name);
    EXPECT_FALSE(client->serverDidStartNotificationName());
    EXPECT_EQ(client->delegate(), nullptr);
  }
}

TEST(QAVGlobalSettingsClient, ADaemonThatIsNotRunningAnswersZeroUntilItsDomainAnnouncesItself) {
  testkit::SandboxRoot root;
  CountingDelegate delegate;
  auto client = QAVGlobalSettingsClient::commonSettingsClientWithDelegate(&delegate);
  EXPECT_FALSE(client->boolForKey("OnAccessEnabled"));
  EXPECT_EQ(client->recentException()->name(), kQuarixNilProxyException);

  settingsserver::SettingsServerProcess server({"--domains", "com.quarix.CommonPreferences"});
  ASSERT_TRUE(server.waitReady());
  ASSERT_TRUE(eventually([&] { return delegate.restarts == 1; }));
  client->setBool(true, "OnAccessEnabled", Value());
  EXPECT_TRUE(client->boolForKey("OnAccessEnabled"));
  EXPECT_FALSE(client->recentException());
}

TEST(QAVGlobalSettingsClient, DeviceControlReactsToItsOwnStartNotificationOnly) {
  testkit::SandboxRoot root;
  CountingDelegate delegate, common;
  auto deviceControl = QAVGlobalSettingsClient::deviceControlSettingsClientWithDelegate(&delegate);
  auto canary = QAVGlobalSettingsClient::commonSettingsClientWithDelegate(&common);
  // A process that posts on command (it serves no domain of interest here).
  settingsserver::SettingsServerProcess poster({"--domains", "com.quarix.unused", "--no-announce"});
  ASSERT_TRUE(poster.waitReady());
  poster.send("post com.quarix.DeviceControl.didStart");
  poster.send("post com.quarix.CommonPreferences.didStart");
  // Posts from one process arrive in order: once the common client heard
  // its notification, the device-control one has seen the first post.
  ASSERT_TRUE(eventually([&] { return common.restarts == 1; }));
  EXPECT_EQ(delegate.restarts, 0);
  poster.send("post com.quarix.DeviceControlPreferences.didStart");
  EXPECT_TRUE(eventually([&] { return delegate.restarts == 1; }));
}

TEST(QAVGlobalSettingsClient, ChangesNamingASenderAreAnnouncedAndRestoresAnnounceTheDefaults) {
  testkit::SandboxRoot root;
  platform::RunLoop loop;
  std::vector<Value> announced;
  auto token = platform::DistributedNotificationCenter::shared().addObserver(
      platform::NotificationFilter(QAVGlobalSettingsDidChangeNotification),
      [&](const platform::Notification& n) { announced.push_back(n.userInfo); }, &loop);
  // The client hears the start notification before its first message, so no
  // late one moves it to a new connection between its one-way messages.
  CountingDelegate started;
  auto client = QAVGlobalSettingsClient::commonSettingsClientWithDelegate(&started);
  settingsserver::SettingsServerProcess server({"--domains", "com.quarix.CommonPreferences"});
  ASSERT_TRUE(server.waitReady());
  ASSERT_TRUE(eventually([&] { return started.restarts == 1; }));
  const Value gui("com.quarix.component.gui");
  client->setObject(Value(1), "Silent", Value());
  client->setObject(Value("x"), "A", gui);
  client->setObject(Value("x"), "A", gui);  // unchanged: nothing to announce
  client->removeObjectForKey("A", gui);
  client->registerDefaults(Value(platform::Dictionary{{"B", Value(5)}}));
  client->setObject(Value(6), "B", Value());
  client->setObject(Value(7), "NoDefault", Value());
  client->restoreDefaultsForKeys(Value(platform::Array{Value("B"), Value("NoDefault")}), gui);
  client->setObject(Value(true), "Marker", gui);  // anything wrongly announced arrives before it
  EXPECT_EQ(client->objectForKey("B"), Value(5));
  EXPECT_EQ(client->objectForKey("NoDefault"), Value(7));  // no default: left as it was
  EXPECT_FALSE(client->recentException());

  auto info = [](const char* key, const char* type, const char* source) {
    return Value(platform::Dictionary{{QAVGlobalSettingsKeyModified, Value(key)},
                                      {QAVGlobalSettingsModificationType, Value(type)},
                                      {QAVGlobalSettingsModifiedSource, Value(source)}});
  };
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

TEST(QAVGlobalSettingsClient, AClearedDelegateIsNotTold) {
  testkit::SandboxRoot root;
  CountingDelegate delegate;
  auto client = QAVGlobalSettingsClient::scansSettingsClientWithDelegate(&delegate);
  client->setDelegate(nullptr);
  platform::Notification started;
  started.name = "com.quarix.ScansPreferences.didStart";
  client->serverDidStart(started);
  EXPECT_EQ(delegate.restarts, 0);
}

}  // namespace
