// The quarantine-service stand-in, as the tests of its callers rely on it.

#include <gtest/gtest.h>

#include "foundation/xpc/QMEXPCClientHelper.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/xpc/TestEvents.h"
#include "scanserver/scanprotocol/QMEQMSessionProtocol.h"
#include "testing/qmservice/QMServiceProcess.h"
#include "testing/servicemanager/ServiceManagerProcess.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

using platform::Dictionary;
using platform::Value;
using xpctest::Events;

// Members are built in declaration order and destroyed in reverse, so the manager process object
// exists before the service that registers with it and outlives it.
class QMServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(manager.waitReady());
    ASSERT_TRUE(service.started());
    helper->setRetryDelay(1);
    // The handler can also be given no proxy, so only a real one counts as connected.
    helper->connectService(kQuarantineServiceName, qmSessionInterface(),
                           [this](const std::optional<platform::xpc::RemoteObjectProxy>& proxy) {
                             if (proxy) events.add("connected");
                           });
    ASSERT_TRUE(events.waitFor("connected"));
  }
  void TearDown() override { helper->disconnectService(kQuarantineServiceName); }
  // Dereferences the result unchecked, so call it only after SetUp has seen "connected". A failed
  // call shows up as an "error" event.
  platform::xpc::RemoteObjectProxy proxy() {
    return *helper->remoteObjectProxyForService(kQuarantineServiceName,
                                                [this](const std::string&) { events.add("error"); });
  }

  testkit::SandboxRoot root;
  servicemanager::ServiceManagerProcess manager;
  qmservice::QMServiceProcess service;
  std::shared_ptr<foundation::QMEXPCClientHelper> helper = foundation::QMEXPCClientHelper::create();
  Events events;
};

TEST_F(QMServiceTest, APopupIsRecordedAnsweredAndPostedAsTheOnAccessAlert) {
  std::optional<Value> alert;
  auto observer = platform::DistributedNotificationCenter::shared().addObserver(
      platform::NotificationFilter(kOnAccessAlertNotification), [&](const platform::Notification& n) {
        alert = n.userInfo;
        events.add("alert");
      });
  const Dictionary record{{"ThreatId", "1234"}, {"ThreatName", "Trojan.Sample"}};
  popup(proxy(), record, [this](bool) { events.add("answered"); });
  auto call = service.nextCall();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->selector, kPopupSelector);
  EXPECT_EQ(call->arguments, platform::Array{Value(record)});
  ASSERT_TRUE(events.waitFor("answered"));
  ASSERT_TRUE(events.waitFor("alert"));
  EXPECT_EQ(alert, Value(record));

  // The empty string and the null value must come back in their own positions, not be dropped.
  storeThreat(proxy(), record, "/Users/someone/file", "", Value(), [this](bool) { events.add("stored"); });
  call = service.nextCall();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->selector, kStoreThreatSelector);
  EXPECT_EQ(call->arguments, (platform::Array{Value(record), "/Users/someone/file", "", Value()}));
  EXPECT_TRUE(events.waitFor("stored"));
}

TEST_F(QMServiceTest, RepliesComeLateOrTheConnectionIsDropped) {
  ASSERT_TRUE(service.setReply("late=1"));
  logOnAccess(proxy(), "text", true, [this](bool) { events.add("late"); });
  EXPECT_TRUE(events.waitFor("late"));
  ASSERT_TRUE(service.setReply("drop"));
  logOnAccess(proxy(), "text", false, [this](bool) { events.add("answered"); });
  EXPECT_TRUE(events.waitFor("error"));
  EXPECT_EQ(events.count("answered"), 0u);
}

}  // namespace
