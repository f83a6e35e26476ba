#include "platform/system/IoPriority.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace platform {

namespace {

// linux/ioprio.h
constexpr int kIoprioWhoProcess = 1;  // one thread, by its id
constexpr int kIoprioClassShift = 13;

}  // namespace

bool setThreadIoPriority(pid_t thread, IoClass ioClass, int level) {
  const int value = (static_cast<int>(ioClass) << kIoprioClassShift) | (level & 7);
  return ::syscall(SYS_ioprio_set, kIoprioWhoProcess, static_cast<int>(thread), value) == 0;
}

bool setProcessIoPriority(IoClass ioClass, int level) {
  int firstError = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    const pid_t thread = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
    // A thread that ended meanwhile is no refusal.
    if (thread > 0 && !setThreadIoPriority(thread, ioClass, level) && errno != ESRCH && !firstError)
      firstError = errno;
  }
  if (ec) firstError = ec.value();
  // The calling thread at least, even when the task list cannot be read.
  if (!setThreadIoPriority(0, ioClass, level) && !firstError) firstError = errno;
  errno = firstError;
  return firstError == 0;
}

}  // namespace platform
