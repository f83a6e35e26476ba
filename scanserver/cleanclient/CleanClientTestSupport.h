#pragma once

// Shared pieces of the clean client's tests: the outside processes they run
// against, a scripted scan client and a recorder of replies. Test support only.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Mutex.h"
#include "platform/value/Value.h"
#include "platform/xpc/TestEvents.h"
#include "scanserver/cleanclient/QMECleanClient.h"
#include "scanserver/cleanclient/QMECleanProxy.h"
#include "scanserver/cleanclient/QMEScanClient.h"
#include "testing/cleand/CleanDaemonProcess.h"
#include "services/testsupport/ServiceProcess.h"
#include "testing/testkit/SandboxRoot.h"

namespace cleanclienttest {

using Events = xpctest::Events;

// A clean-daemon proxy whose helper looks the service up again every second.
std::unique_ptr<QMECleanProxy> makeProxy(double timeout = 0);

// A scan client answering from a script; "configure <json>" and "scan <path>"
// go to the events.
class ScriptedScanClient : public cleanclient::QMEScanClient {
 public:
  using Script = std::function<std::optional<platform::Dictionary>(const std::string& path)>;
  ScriptedScanClient(std::shared_ptr<Events> events, Script script)
      : events_(std::move(events)), script_(std::move(script)) {}
  void configure(const platform::Dictionary& configuration) override;
  std::optional<platform::Dictionary> scan(const std::string& path) override;
  // A factory of such clients ("made" goes to the events for each).
  static cleanclient::QMEScanClientFactory factory(std::shared_ptr<Events> events, Script script);

 private:
  std::shared_ptr<Events> events_;
  Script script_;
};

// What one reply brought.
struct Answer {
  std::optional<std::vector<std::string>> lines;
  std::optional<platform::Dictionary> record;
  std::optional<std::string> path;
  std::thread::id thread;
};

// Collects the replies of a clean client in the order they come.
class Replies : public std::enable_shared_from_this<Replies> {
 public:
  static std::shared_ptr<Replies> create() { return std::make_shared<Replies>(); }
  // A reply that records its answer (and "reply <tag>" in the events, when given).
  QMECleanReply reply(std::string tag = {}, std::shared_ptr<Events> events = nullptr);
  // Waits (generously) until `count` replies came.
  bool waitFor(std::size_t count) QX_EXCLUDES(mutex_);
  // The same, reading the clean daemon's output meanwhile.
  bool waitFor(std::size_t count, cleand::CleanDaemonProcess& cleand) QX_EXCLUDES(mutex_);
  std::size_t count() const QX_EXCLUDES(mutex_);
  std::vector<Answer> answers() const QX_EXCLUDES(mutex_);
  Answer last() const QX_EXCLUDES(mutex_);

 private:
  mutable platform::Mutex mutex_;
  platform::CondVar changed_;
  std::vector<Answer> answers_ QX_GUARDED_BY(mutex_);
};

// A delegate that records "done" and "outdated" in the events.
class RecordingDelegate : public QMECleanClientDelegate {
 public:
  explicit RecordingDelegate(std::shared_ptr<Events> events) : events_(std::move(events)) {}
  void cleanerIsDone() override { events_->add("done"); }
  void virusDataIsOutdated() override { events_->add("outdated"); }

 private:
  std::shared_ptr<Events> events_;
};

// The service manager's and the clean daemon's stand-ins in a sandbox root.
// The clean daemon starts with the fixture unless told otherwise.
struct StandIns {
  explicit StandIns(bool startCleanDaemon = true);
  // Starts the clean daemon (waits until it is registered).
  cleand::CleanDaemonProcess& startCleanDaemon();

  testkit::SandboxRoot root;
  servicestest::ServiceProcess manager{servicestest::serviceManagerPath()};
  std::optional<cleand::CleanDaemonProcess> cleand;
};

// The clean-up data of a disinfectable marker at offset/length of a file, as
// the engine hands it out.
platform::Dictionary cleanupData(const std::string& path, std::uint64_t offset, std::uint32_t length);
// A threat record of the scan daemon's form.
platform::Dictionary threatRecord(const std::string& name, int threatClass, bool disinfect,
                                  platform::Dictionary cleanup = {});
// An issue record (codes 1, 2, 3, 5).
platform::Dictionary issueRecord(int code, const std::string& text);

}  // namespace cleanclienttest
