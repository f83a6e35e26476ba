#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testkit {

// Waits until `condition` holds (true) or a generous limit passes (false),
// looking every few milliseconds: tests wait for conditions, never for times.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace testkit
