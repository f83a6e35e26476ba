#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>

#include "platform/runloop/RunLoop.h"

namespace platform::ui::qt {

// Lets Qt's event loop drive a run loop on the same thread: a pass runs
// whenever the loop's descriptor turns readable or its next timer is due.
// Qt's nested loops (an open menu, a modal dialog) dispatch the same
// notifier and timer, so the loop's work and timers keep running there.
// Main thread only.
class RunLoopDriver {
 public:
  explicit RunLoopDriver(RunLoop& loop);
  ~RunLoopDriver();
  RunLoopDriver(const RunLoopDriver&) = delete;
  RunLoopDriver& operator=(const RunLoopDriver&) = delete;

  // One pass now (also what the notifier and the timer do).
  void pass();

 private:
  void armTimer();

  RunLoop& loop_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<QTimer> timer_;
};

}  // namespace platform::ui::qt
