// The executable-information service as a process behind the real service
// manager, against what /proc says.

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <memory>

#include "foundation/xpc/QMEXPCClientHelper.h"
#include "platform/system/ProcessInfo.h"
#include "platform/system/Spawn.h"
#include "platform/xpc/TestEvents.h"
#include "scanserver/scanprotocol/QMEExecutableInfoProtocol.h"
#include "services/testsupport/ServiceProcess.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

using platform::Value;

// Starts a real sleep process, asks the service for it by name, and compares the answer with what
// /proc gives for the same pid. The name that matches nothing must add no entries and cause no
// failure.
TEST(ExecInfoTest, TheProcessesOfTheNamesAskedForAsProcSaysWithPathAndStart) {
  testkit::SandboxRoot root;
  servicestest::ServiceProcess manager{servicestest::serviceManagerPath()};
  ASSERT_TRUE(manager.waitReady());
  servicestest::ServiceProcess service{servicestest::execInfoPath()};
  ASSERT_TRUE(servicestest::waitForService(kExecutableInfoServiceName));
  platform::SpawnOptions options;
  options.path = "/bin/sleep";
  options.arguments = {"60"};
  auto sleeper = platform::ChildProcess::spawn(options);
  ASSERT_TRUE(sleeper);

  auto helper = foundation::QMEXPCClientHelper::create();
  helper->setRetryDelay(1);
  xpctest::Events events;
  helper->connectService(kExecutableInfoServiceName, executableInfoInterface(),
                         [&](const std::optional<platform::xpc::RemoteObjectProxy>& proxy) {
                           if (proxy) events.add("connected");
                         });
  // The proxy is requested below only after the connection is reported, since the connection is
  // made asynchronously.
  ASSERT_TRUE(events.waitFor("connected"));
  // The reply handler fills this array through its own shared pointer; the test reads it only
  // after "answered" is seen, so the two do not overlap.
  auto processes = std::make_shared<platform::Array>();
  getRunningProcesses(*helper->remoteObjectProxyForService(kExecutableInfoServiceName, [](const std::string&) {}),
                      {"sleep", "no-such-name"}, [&events, processes](platform::Array answer) {
                        *processes = std::move(answer);
                        events.add("answered");
                      });
  ASSERT_TRUE(events.waitFor("answered"));
  helper->disconnectService(kExecutableInfoServiceName);

  const platform::Dictionary* ours = nullptr;
  for (const Value& process : *processes) {
    EXPECT_EQ(process.find(kExecInfoNameKey)->stringValue(), "sleep");
    // Other sleep processes may be running on the machine, so the test's own is picked out by pid.
    // The pointer refers into `processes`, which must not change from here on.
    if (process.find(kExecInfoPidKey)->int64Value() == sleeper->pid()) ours = process.asDictionary();
  }
  ASSERT_NE(ours, nullptr);
  const auto record = platform::processRecord(sleeper->pid());
  ASSERT_TRUE(record);
  EXPECT_EQ(ours->find(kExecInfoUidKey)->int64Value(), static_cast<std::int64_t>(record->effectiveUid));
  EXPECT_EQ(ours->find(kExecInfoPathKey)->stringValue(), platform::processExecutablePath(sleeper->pid()).value());
  const double started = ours->find(kExecInfoStartTimeKey)->doubleValue();
  const double now = static_cast<double>(std::time(nullptr));
  // The clock here counts whole seconds, hence one second of leeway above. The lower bound catches
  // a start time given relative to boot instead of 1970, which would be far too small.
  EXPECT_LE(started, now + 1);
  EXPECT_GE(started, now - 600);
}

}  // namespace
