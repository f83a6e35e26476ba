#pragma once

#include <ctime>

// One attempt of an operation that retry() may run again. Callers derive a
// small class over their own locals and keep it on their stack.
class IRetryObject {
 public:
  virtual void operator()() = 0;

 protected:
  ~IRetryObject() = default;
};

// The time and the pauses of retry(); tests put a fake clock in its place.
class retry_clock {
 public:
  virtual std::time_t now() = 0;
  virtual void pause(unsigned int seconds) = 0;

 protected:
  ~retry_clock() = default;
};

// Runs the operation until one attempt returns, at most `count` attempts.
// Each failure is logged; the exception of the last attempt, of the first
// failure after 120 s, or a cancellation (bramble::user_break_exception, never
// retried or logged) leaves as the very object thrown. A count of 0 runs
// nothing. Attempts after the fifth failure are delayed (1 s, 3 s, 6 s, ...).
// The real clock: the system's time and sleep.
retry_clock& system_retry_clock();

void retry(IRetryObject& operation, unsigned int count);
void retry(IRetryObject& operation, unsigned int count, retry_clock& clock);
