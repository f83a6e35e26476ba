// A client of the scanner service "com.quarix.xpc.name.scannerservice" that
// scans every regular file below a folder, as an on-demand scan would, and
// prints what the service found. For trying the scan daemon out (./run.sh)
// and for its tests.
//
//   quarix_scan_folder FOLDER [--wait SECONDS]
//
// Standard output, one line per file in name order: "clean <path>",
// "threat <path>: <threat name>" (with " (<long name>)" for a potentially
// unwanted application), "error <path>: <result>" or "unreadable <path>";
// then "scanned <files> files, <threats> threats". Exit status 0 when the
// folder was scanned, 1 when the service did not answer within the wait
// (default 30 s), 2 for a bad command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "foundation/xpc/QMEXPCClientHelper.h"
#include "platform/codec/UniqueFd.h"
#include "platform/core/Mutex.h"
#include "scanserver/scanprotocol/QMEScanSessionProtocol.h"
#include "scanserver/scanprotocol/ScanResultRecord.h"

namespace {

namespace fs = std::filesystem;
using platform::Value;

// A value another thread hands over once (later hand-overs are ignored).
template <typename T>
class Awaited {
 public:
  void give(T value) QX_EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    if (done_) return;
    done_ = true;
    value_ = std::move(value);
    changed_.notifyAll();
  }
  // The value; nothing when none came within the limit (or the giver gave up).
  std::optional<T> wait(std::chrono::seconds limit) QX_EXCLUDES(mutex_) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    platform::MutexLock lock(mutex_);
    while (!done_)
      if (!changed_.waitUntil(mutex_, deadline)) break;
    return value_;
  }

 private:
  platform::Mutex mutex_;
  platform::CondVar changed_;
  bool done_ QX_GUARDED_BY(mutex_) = false;
  std::optional<T> value_ QX_GUARDED_BY(mutex_);
};

std::string describe(const std::string& path, const std::optional<platform::Dictionary>& record) {
  if (!record) return "unreadable " + path + ": the service did not answer";
  if (record->empty()) return "clean " + path;
  const Value* result = record->find(kScanResultKey);
  const Value* threat = record->find(kScanThreatKey);
  if (result && result->int64Value() == kScanResultThreat) {
    std::string line = "threat " + path + ": " + (threat ? threat->stringValue() : "unknown");
    if (const Value* longName = record->find(kScanThreatLongnameKey);
        longName && !longName->stringValue().empty())
      line += " (" + longName->stringValue() + ")";
    return line;
  }
  return "error " + path + ": " + (result ? std::to_string(result->int64Value()) : "no result") +
         (threat ? " " + threat->stringValue() : "");
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<fs::path> folder;
  long waitSeconds = 30;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--wait" && i + 1 < argc)
      waitSeconds = std::strtol(argv[++i], nullptr, 10);
    else if (!folder)
      folder = argument;
    else
      folder.reset();
  }
  if (!folder || waitSeconds <= 0) {
    std::cerr << "usage: quarix_scan_folder FOLDER [--wait SECONDS]\n";
    return 2;
  }

  std::vector<std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) files.push_back(it->path().string());
  std::sort(files.begin(), files.end());

  auto helper = foundation::QMEXPCClientHelper::create();
  helper->setRetryDelay(1);
  Awaited<platform::xpc::RemoteObjectProxy> service;
  helper->connectService(kScannerServiceName, scanSessionInterface(),
                         [&service](const std::optional<platform::xpc::RemoteObjectProxy>& proxy) {
                           if (proxy) service.give(*proxy);
                         });
  const auto proxy = service.wait(std::chrono::seconds(waitSeconds));
  if (!proxy) {
    std::cout << "the scanner service did not answer within " << waitSeconds << " s" << std::endl;
    helper->disconnectService(kScannerServiceName);
    return 1;
  }

  QMEScanSessionRemote session(proxy->connection()->remoteObjectProxy());
  session.configure(
      platform::Dictionary{{"ondemand", Value(1)}, {"archive", Value(true)}, {"pua", Value(true)}});
  std::size_t threats = 0;
  for (const std::string& path : files) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0) {
      std::cout << "unreadable " << path << std::endl;
      continue;
    }
    // An answer, or nothing when the call failed.
    auto answer = std::make_shared<Awaited<std::optional<platform::Dictionary>>>();
    QMEScanSessionRemote(proxy->connection()->remoteObjectProxyWithErrorHandler(
                             [answer](const platform::xpc::Error&) { answer->give(std::nullopt); }))
        .scanHandle(fd.get(), static_cast<std::uint64_t>(status.st_size), path,
                    [answer](platform::Dictionary record) { answer->give(std::move(record)); });
    const auto record = answer->wait(std::chrono::hours(1)).value_or(std::nullopt);
    const std::string line = describe(path, record);
    if (line.rfind("threat ", 0) == 0) ++threats;
    std::cout << line << std::endl;
  }
  std::cout << "scanned " << files.size() << " files, " << threats << " threats" << std::endl;
  helper->disconnectService(kScannerServiceName);
  return 0;
}
