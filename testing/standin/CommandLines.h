#pragma once

#include <functional>
#include <string>

#include "platform/runloop/RunLoop.h"

namespace testkit {

// The stand-in's side of StandInProcess: calls `handle` on the loop with each
// line of standard input (without its end), and stops the loop at the end of
// input.
[[nodiscard]] platform::Watch watchCommandLines(platform::RunLoop& loop,
                                                std::function<void(const std::string& line)> handle);

}  // namespace testkit
