/*
 * Splits standard input into lines inside the loop's readiness callback, with no thread of its
 * own.
 */
#include "testing/standin/CommandLines.h"

#include <unistd.h>

#include <memory>

namespace testkit {

platform::Watch watchCommandLines(platform::RunLoop& loop,
                                  std::function<void(const std::string& line)> handle) {
  auto pending = std::make_shared<std::string>();
  return loop.watchReadable(STDIN_FILENO, [&loop, pending, handle = std::move(handle)] {
    char buffer[4096];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
      loop.stop();
      return;
    }
    // A read may end in the middle of a line: "ab\ncd" hands over "ab" and keeps "cd" until a
    // later read completes it.
    pending->append(buffer, static_cast<std::size_t>(got));
    for (auto end = pending->find('\n'); end != std::string::npos; end = pending->find('\n')) {
      const std::string line = pending->substr(0, end);
      pending->erase(0, end + 1);
      handle(line);
    }
  });
}

}  // namespace testkit
