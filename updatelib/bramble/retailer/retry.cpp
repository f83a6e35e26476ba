/*
 * Runs an operation in a loop where a normal return ends the function and a std::exception leads
 * to another attempt, until the count or the time limit is reached. Time and pauses go through the
 * clock passed in, so the loop itself never touches the system clock.
 */
#include "updatelib/bramble/retailer/retry.h"

#include <unistd.h>

#include <cstdint>
#include <exception>

#include "foundation/logger/Logger.h"
#include "updatelib/bramble/retailer/advisor.h"

namespace {

class system_clock final : public retry_clock {
 public:
  std::time_t now() override { return std::time(nullptr); }
  void pause(unsigned int seconds) override {
    // sleep() may end early on a signal; finish the pause.
    while (seconds > 0) seconds = ::sleep(seconds);
  }
};

constexpr double kTimeLimitSeconds = 120.0;

// floor(2^i * 50 / 1000) in unsigned 32-bit arithmetic (2^i taken modulo
// 2^32, which only a clock that never moves lets the loop reach).
unsigned int pause_after(unsigned int attempt) {
  // Shifting a 32-bit value by 32 or more is undefined, hence the guard. Attempt 4 gives 16 * 50 =
  // 800 and no pause; attempt 5 gives 1600 and 1 s.
  const std::uint32_t power = attempt < 32 ? std::uint32_t{1} << attempt : 0;
  return static_cast<std::uint32_t>(power * 50u) / 1000u;
}

}  // namespace

retry_clock& system_retry_clock() {
  static system_clock clock;  // stateless
  return clock;
}

void retry(IRetryObject& operation, unsigned int count) { retry(operation, count, system_retry_clock()); }

void retry(IRetryObject& operation, unsigned int count, retry_clock& clock) {
  const std::time_t start = clock.now();
  for (unsigned int attempt = 0; attempt < count; ++attempt) {
    try {
      operation();
      return;
    } catch (const bramble::user_break_exception&) {
      // Handlers are tried in order; standing first, this one keeps a cancellation away from the
      // logging and retrying below.
      throw;
    } catch (const std::exception& error) {
      const double elapsed = std::difftime(clock.now(), start);
      platform::aslclient log = quarixlogger_getclient();
      platform::asl_log(log, nullptr, platform::ASL_LEVEL_NOTICE, "Error: %s", error.what());
      // Tested before the time limit, so a last attempt that also ran late is logged as having
      // reached the count.
      if (attempt + 1 >= count) {
        platform::asl_log(log, nullptr, platform::ASL_LEVEL_NOTICE,
                          "Not retrying due to reaching maximum retries(%d in %f s)", static_cast<int>(count),
                          elapsed);
        // A bare throw passes on the current exception object; "throw error" would copy it and cut
        // it down to std::exception.
        throw;
      }
      // Looked at after a failure only: a running attempt is not interrupted, and exactly 120 s
      // still allows another.
      if (elapsed > kTimeLimitSeconds) {
        platform::asl_log(log, nullptr, platform::ASL_LEVEL_NOTICE, "Not retrying due to time taken(%f s)",
                          elapsed);
        throw;
      }
      platform::asl_log(log, nullptr, platform::ASL_LEVEL_NOTICE, "Retrying... (%f s)", elapsed);
    }
    // Outside the handler, so the caught exception is already released during the pause.
    clock.pause(pause_after(attempt));
  }
}
