#include "platform/ui/qt/RunLoopDriver.h"

#include <chrono>
#include <limits>

namespace platform::ui::qt {

RunLoopDriver::RunLoopDriver(RunLoop& loop)
    : loop_(loop),
      notifier_(std::make_unique<QSocketNotifier>(loop.descriptor(), QSocketNotifier::Read)),
      timer_(std::make_unique<QTimer>()) {
  timer_->setSingleShot(true);
  timer_->setTimerType(Qt::PreciseTimer);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { pass(); });
  QObject::connect(timer_.get(), &QTimer::timeout, [this] { pass(); });
  // What was posted before Qt's loop started.
  QTimer::singleShot(0, timer_.get(), [this] { pass(); });
}

RunLoopDriver::~RunLoopDriver() {
  notifier_->setEnabled(false);
  timer_->stop();
}

// A piece of work that opens a menu or a dialog runs Qt's loop inside the
// pass; the notifier and the timer fire there too and run nested passes,
// which the run loop allows, so the loop's work and timers go on.
void RunLoopDriver::pass() {
  loop_.runPending();
  armTimer();
}

void RunLoopDriver::armTimer() {
  auto delay = loop_.nextTimerDelay();
  if (!delay) {
    timer_->stop();
    return;
  }
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*delay).count();
  timer_->start(static_cast<int>(std::min<long long>(ms, std::numeric_limits<int>::max())));
}

}  // namespace platform::ui::qt
