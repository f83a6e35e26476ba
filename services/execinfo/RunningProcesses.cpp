/*
 * Builds the process list by walking /proc and reading each numbered entry, keeping those whose
 * name was asked for. Processes can end during the walk, so each read may come back empty.
 */
#include "services/execinfo/RunningProcesses.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/system/ProcessInfo.h"
#include "scanserver/scanprotocol/QMEExecutableInfoProtocol.h"

using platform::Value;

namespace execinfo {

platform::Array runningProcesses(const std::set<std::string>& names) {
  platform::Array found;
  const auto boot = platform::bootTime();
  const long ticks = ::sysconf(_SC_CLK_TCK);
  std::error_code ec;
  // If /proc cannot be opened, the error goes to `ec`, the loop does not run and the result is
  // empty.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string base = entry.path().filename().string();
    if (base.empty() || base.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::atoi(base.c_str()));
    const auto record = platform::processRecord(pid);
    if (!record || (!names.empty() && !names.count(record->name))) continue;
    platform::Dictionary process;
    process.set(kExecInfoPidKey, Value(static_cast<std::int64_t>(record->pid)));
    process.set(kExecInfoUidKey, Value(static_cast<std::int64_t>(record->effectiveUid)));
    process.set(kExecInfoNameKey, Value(record->name));
    if (const auto path = platform::processExecutablePath(pid)) process.set(kExecInfoPathKey, Value(*path));
    // The start is in clock ticks since boot: with boot at 1000 and 100 ticks a second, 250 ticks
    // give 1002.5. Without a boot time or tick rate the key is left out.
    if (const auto start = platform::processStartTime(pid); start && boot && ticks > 0)
      process.set(kExecInfoStartTimeKey,
                  Value(static_cast<double>(*boot) + static_cast<double>(*start) / static_cast<double>(ticks)));
    found.emplace_back(std::move(process));
  }
  return found;
}

}  // namespace execinfo
