#pragma once

namespace platform::ipc {

// The log of the socket layer (servers, listeners, the notification
// receiver): what it cannot report to anyone else, such as a shortage of
// descriptors or a handler that failed. One system-log client per process,
// made at first use (call it early: a shortage leaves no descriptor to make
// one); lines go to standard error too.
void logSocketEvent(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Makes the client now.
void openSocketLog();

}  // namespace platform::ipc
