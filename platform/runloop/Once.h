#pragma once

#include <mutex>
#include <utility>

namespace platform {

// Once-only initialisation: the first caller runs `init`, every other caller
// (on any thread) waits until it has finished. If `init` throws, the next
// caller tries again.
using OnceFlag = std::once_flag;

template <typename F>
void callOnce(OnceFlag& flag, F&& init) {
  std::call_once(flag, std::forward<F>(init));
}

}  // namespace platform
