#include "platform/system/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace platform {

void fillRandom(std::span<std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // No kernel randomness (very old kernel or seccomp): the library's
      // device is still not predictable across processes.
      std::random_device device;
      for (; done < bytes.size(); ++done) bytes[done] = static_cast<std::uint8_t>(device());
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace platform
