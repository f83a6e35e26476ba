// Stand-in of the on-demand scan agent, as the service manager starts it:
//
//   quarix_scan_agent_standin IDENTIFIER
//
// It looks for the stored scan in the scans domain, then follows the script
// named by QUARIX_SCAN_AGENT_SCRIPT:
//   finish   (the default) counting, scanning, then finished with
//            QUARIX_SCAN_AGENT_THREATS threats (default 0) and the
//            "<identifier>-results" record
//   run      scanning progress every half second until the stop
//            notification for its identifier, then finished and aborted
//   silence  nothing at all, until stopped or a minute passed
// It reports by appending lines to the file named by
// QUARIX_SCAN_AGENT_RECORD: "record <id> found|missing" and "stop <id>".
// A missing record ends it with 1 and nothing posted.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "foundation/settingsclient/QAVGlobalSettingsClient.h"
#include "platform/core/Mutex.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/ui/TrustedPoster.h"

namespace {

using platform::Dictionary;
using platform::Value;

void record(const std::string& line) {
  if (const char* path = std::getenv("QUARIX_SCAN_AGENT_RECORD")) std::ofstream(path, std::ios::app) << line << std::endl;
}

std::string environment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

void progress(const std::string& id, Dictionary info) {
  info.set("ScanId", Value(id));
  platform::DistributedNotificationCenter::shared().post("com.quarix.scan.progress", {}, Value(std::move(info)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string id = argv[1];
  auto scans = QAVGlobalSettingsClient::scansSettingsClientWithDelegate(nullptr);
  const bool found = scans->objectForKey(id).isDictionary();
  record("record " + id + (found ? " found" : " missing"));
  if (!found) return 1;

  platform::Mutex mutex;
  platform::CondVar stopped;
  bool stop = false;
  auto observer = platform::DistributedNotificationCenter::shared().addObserver(
      platform::NotificationFilter("com.quarix.scanagent.stopscan"), [&](const platform::Notification& n) {
        const Value* identifier = n.userInfo.find("Identifier");
        if (!platform::ui::isTrustedPoster(n) || !identifier || identifier->stringValue() != id) return;
        record("stop " + id);
        platform::MutexLock lock(mutex);
        stop = true;
        stopped.notifyAll();
      });
  const auto waitForStop = [&](std::chrono::milliseconds span) {
    platform::MutexLock lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() + span;
    while (!stop)
      if (!stopped.waitUntil(mutex, deadline)) break;
    return stop;
  };

  const std::string script = environment("QUARIX_SCAN_AGENT_SCRIPT", "finish");
  const std::int64_t threats = std::atoll(environment("QUARIX_SCAN_AGENT_THREATS", "0").c_str());
  if (script == "silence") {
    waitForStop(std::chrono::minutes(1));
    return 0;
  }
  if (script == "run") {
    for (int tick = 0; tick < 120 && !waitForStop(std::chrono::milliseconds(500)); ++tick)
      progress(id, {{"Scanning", Value(true)}, {"FilesTotal", Value(1000)}, {"FilesScanned", Value(tick)}});
    progress(id, {{"Finished", Value(true)}, {"Aborted", Value(true)}});
    return 0;
  }
  progress(id, {{"Counting", Value(true)}, {"FilesTotal", Value(2)}});
  progress(id, {{"Scanning", Value(true)}, {"FilesTotal", Value(2)}, {"FilesScanned", Value(1)},
                {"CurrentFile", Value("/tmp/one")}, {"ThreatsFound", Value(threats)}});
  scans->setObject(Value(Dictionary{{"ThreatsFound", Value(threats)}}), id + "-results",
                   Value("com.quarix.component.scanagent"));
  progress(id, {{"Finished", Value(true)}, {"FilesTotal", Value(2)}, {"FilesScanned", Value(2)},
                {"ThreatsFound", Value(threats)}});
  return 0;
}
