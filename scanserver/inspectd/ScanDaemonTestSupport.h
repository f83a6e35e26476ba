#pragma once

// What the scan daemon's tests share: a sandbox with our engine and test
// set, the configuration daemon, the real service manager, the stand-ins of
// the quarantine and clean services (whose calls the tests read and script)
// and of the kernel extension, the daemon itself, and ways to watch what it does
// (its diagnostics lines, the quarantine service's calls, the kernel
// extension's answers). Test support only.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "configd/policyd/PolicydTestSupport.h"
#include "foundation/settingsclient/QAVGlobalSettingsClient.h"
#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"
#include "scanserver/inspectd/ScanDaemonProcess.h"
#include "services/testsupport/ServiceProcess.h"
#include "testing/cleand/CleanDaemonProcess.h"
#include "testing/enginefixture/EngineFixture.h"
#include "testing/kextsim/KextSimProcess.h"
#include "testing/logcapture/LogCapture.h"
#include "testing/qmservice/QMServiceProcess.h"
#include "testing/testkit/Eventually.h"

namespace inspectdtest {

inline constexpr const char* kDaemonProgram = "QuarixInspectd";
inline constexpr const char* kRegistrationKey = "0a0b";
inline constexpr const char* kSender = "com.quarix.component.gui";

// Writes an install setting group of the sandbox.
inline void writeInstallSettings(const std::string& group, const platform::Dictionary& settings) {
  const auto file = platform::installSettingsPath(group);
  std::filesystem::create_directories(file.parent_path());
  ASSERT_TRUE(platform::plist::write(file, platform::Value(settings), platform::plist::Format::Xml));
}

class ScanDaemonTest : public policydtest::PolicydTest {
 protected:
  // Over the kernel extension's stand-in unless a test writes other kext
  // settings: the machine's own file systems are never marked.
  ScanDaemonTest() {
    root.makeDir("/dev");
    writeInstallSettings("kext", platform::Dictionary{{"Backend", platform::Value("device")}});
  }

  // Our engine with its test set and the outside services, on-access
  // protection over fanotify marking everything below the root (tests that
  // call it run in a private tmpfs of their own).
  void prepareForFanotify() {
    installEngine();
    writeInstallSettings("kext", platform::Dictionary{{"Backend", platform::Value("fanotify")},
                                                      {"FanotifyMounts", platform::Value("/")}});
    startServices(false);
  }
  // Our engine, with the test set unless the threat data are to be missing.
  void installEngine(bool threatData = true) {
    enginefixture::installEngine(root);
    if (threatData) enginefixture::installTestSet(root);
  }
  // The outside services the daemon talks to; the kernel extension's
  // stand-in only when asked.
  void startServices(bool kernelExtension = true) {
    manager.emplace(servicestest::serviceManagerPath(),
                    std::vector<std::string>{"--key-server", kRegistrationKey});
    ASSERT_TRUE(manager->waitReady());
    if (kernelExtension) {
      sim.emplace(std::vector<std::string>{"--key", kRegistrationKey});
      ASSERT_TRUE(sim->waitReady());
    }
    qm.emplace();
    ASSERT_TRUE(qm->started());
    cleanDaemon.emplace();
    ASSERT_TRUE(cleanDaemon->waitReady());
    startDaemon();
    settings = QAVGlobalSettingsClient::commonSettingsClientWithDelegate(nullptr);
  }
  // Starts the scan daemon and waits for its start-up (and, with on-access
  // protection, for its channels).
  void startScanDaemon(bool onAccess = true) {
    const std::size_t starts = count("start", "Scan Server (ScanD) started");
    const std::size_t protections = count("start", "Started On-access protection within ScanD");
    scanDaemon.emplace();
    ASSERT_TRUE(waitForLine("start", "Scan Server (ScanD) started", starts + 1)) << dump();
    if (onAccess) {
      ASSERT_TRUE(waitForLine("start", "Started On-access protection within ScanD", protections + 1))
          << dump();
    }
  }
  bool stopScanDaemon() {
    const bool clean = scanDaemon && scanDaemon->stop();
    scanDaemon.reset();
    return clean;
  }

  // The daemon's diagnostics lines of a tag.
  std::vector<std::string> lines(const std::string& tag) const { return log.messagesOf(kDaemonProgram, tag); }
  std::size_t count(const std::string& tag, const std::string& part) const {
    const auto all = lines(tag);
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [&](const std::string& l) { return logcapture::holds(l, part); }));
  }
  bool waitForLine(const std::string& tag, const std::string& part, std::size_t times = 1) const {
    return testkit::eventually([&] { return count(tag, part) >= times; });
  }
  std::string dump() const {
    std::string text;
    for (const auto& line : log.all()) text += line + "\n";
    for (const auto& line : lines("start")) text += "start: " + line + "\n";
    return text;
  }

  // A file in the user's documents. It is answered once the coarse clock
  // has passed its change time: the kernel-side list of clean files keeps no
  // version changed within the tick of its read, so a later open of a file
  // just written would otherwise be judged again, or not, by chance.
  std::filesystem::path write(const std::string& name, const std::string& content) {
    const auto path = documents / name;
    std::ofstream(path, std::ios::binary) << content;
    struct stat facts {};
    if (::stat(path.c_str(), &facts) == 0) {
      const auto past = [&facts] {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        return now.tv_sec > facts.st_ctim.tv_sec ||
               (now.tv_sec == facts.st_ctim.tv_sec && now.tv_nsec > facts.st_ctim.tv_nsec);
      };
      while (!past()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return path;
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // A held open (or other operation) of the file, through the kernel
  // extension's stand-in; its id.
  std::uint64_t request(const std::filesystem::path& path, const std::string& fields = "") {
    return sim->submit("request path=" + path.string() + (fields.empty() ? "" : " " + fields)).value_or(0);
  }
  // "allowed" or "denied" (with what follows, e.g. "allowed closed"), or "no answer".
  std::string answerTo(std::uint64_t id) {
    const std::string number = " " + std::to_string(id);
    const auto answer = [&](const std::string& line) -> std::optional<std::string> {
      for (const std::string verb : {"allowed", "denied"})
        if (line.rfind(verb + number, 0) == 0 &&
            (line.size() == verb.size() + number.size() || line[verb.size() + number.size()] == ' '))
          return verb + line.substr(verb.size() + number.size());
      return std::nullopt;
    };
    for (const auto& line : sim->seen())
      if (auto found = answer(line)) return *found;
    while (auto line = sim->waitForPrefix(""))
      if (auto found = answer(*line)) return *found;
    return "no answer";
  }
  // Whether the stand-in has printed the line (waiting for it).
  bool simSaid(const std::string& line) {
    const auto& seen = sim->seen();
    return std::find(seen.begin(), seen.end(), line) != seen.end() || sim->waitForLine(line);
  }
  std::vector<std::string> violations() {
    sim->finish();
    std::vector<std::string> found;
    for (const auto& line : sim->seen())
      if (line.find("violation") != std::string::npos) found.push_back(line);
    return found;
  }

  // The quarantine service's calls, in order, until one of `selector` whose
  // arguments hold `part` (waiting for it); nothing when it never came.
  std::optional<qmservice::Call> qmCall(const std::string& selector, const std::string& part = "") {
    const auto matches = [&](const qmservice::Call& call) {
      return call.selector == selector &&
             logcapture::holds(platform::Value(call.arguments).description(), part);
    };
    for (const auto& call : qmCalls)
      if (matches(call)) return call;
    while (auto call = qm->nextCall()) {
      qmCalls.push_back(*call);
      if (matches(*call)) return call;
    }
    return std::nullopt;
  }

  void setBool(const std::string& key, bool value) {
    settings->setBool(value, key, platform::Value(kSender));
  }
  void setString(const std::string& key, const std::string& value) {
    settings->setObject(platform::Value(value), key, platform::Value(kSender));
  }
  // The channels' sessions are announced only after an hour: until then no
  // file can be scanned.
  static void holdSessionsBack() {
    writeInstallSettings("onaccess", platform::Dictionary{{"SessionUpDelay", platform::Value("3600")}});
  }
  // How often the daemon has read its configuration so far.
  std::size_t configurationReads() const { return count("oas", "setting cleanConfig to"); }

  logcapture::DiagnosticsLog log{root};
  std::filesystem::path documents = root.makeDir("/Users/test/Documents");
  std::optional<servicestest::ServiceProcess> manager;
  std::optional<kextsim::KextSimProcess> sim;
  std::optional<qmservice::QMServiceProcess> qm;
  std::optional<cleand::CleanDaemonProcess> cleanDaemon;
  std::unique_ptr<QAVGlobalSettingsClient> settings;
  std::vector<qmservice::Call> qmCalls;
  std::optional<ScanDaemonProcess> scanDaemon;
};

}  // namespace inspectdtest
