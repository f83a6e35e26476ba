#pragma once

// The kernel's I/O scheduling classes (ioprio_set): how a thread's disk
// requests compete with everybody else's.

#include <sys/types.h>

namespace platform {

enum class IoClass {
  BestEffort = 2,  // levels 0 (first) to 7 (last)
  Idle = 3,        // only when nobody else wants the disk
};

// One thread (0: the calling thread); false with errno when refused.
bool setThreadIoPriority(pid_t thread, IoClass ioClass, int level = 0);
// Every thread the process has now; threads started later inherit the class
// from the thread that starts them. False with errno (of the first refusal)
// when any thread was refused.
bool setProcessIoPriority(IoClass ioClass, int level = 0);

}  // namespace platform
