#pragma once

namespace refresh {

// Ends the process with the status after writing the message at debug level
// to the calling thread's logger: the daemon's one way out of a set-up step
// that failed.
[[noreturn]] void log_and_exit(int status, const char* message);

inline constexpr int kSetupFailure = 22;

}  // namespace refresh
