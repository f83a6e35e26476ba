// The listener of the kernel-extension benchmark, in a process of its own so
// the opens it holds are another process's:
//   bench_kext_listener bare|ignore|backend <mount>
// "bare": a fanotify group allowing every open and execution at once from
// one thread; "backend": our fanotify backend with one channel allowing each
// request as soon as it is read. Prints "ready"; ends with its standard input.
#include <fcntl.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kext/FanotifyPort.h"

namespace {

// "ignore": as "bare", and each file opened gets an ignore mark on its inode
// (which the kernel clears when the file is modified), so later opens of it
// come to nobody.
int bare(const char* mount, bool ignoreSeen) {
  const int fan = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
  if (fan < 0 || ::fanotify_mark(fan, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_OPEN_PERM | FAN_OPEN_EXEC_PERM,
                                 AT_FDCWD, mount) != 0) {
    std::perror("fanotify");
    return 1;
  }
  std::cout << "ready" << std::endl;
  alignas(fanotify_event_metadata) std::array<char, 16384> buffer;
  while (true) {
    const auto length = ::read(fan, buffer.data(), buffer.size());
    if (length <= 0) continue;
    auto* event = reinterpret_cast<const fanotify_event_metadata*>(buffer.data());
    auto remaining = length;
    for (; FAN_EVENT_OK(event, remaining); event = FAN_EVENT_NEXT(event, remaining)) {
      if (event->fd < 0) continue;
      const fanotify_response response{event->fd, FAN_ALLOW};
      (void)!::write(fan, &response, sizeof response);
      if (ignoreSeen)
        (void)::fanotify_mark(fan, FAN_MARK_ADD | FAN_MARK_IGNORED_MASK, FAN_OPEN_PERM, event->fd, nullptr);
      ::close(event->fd);
    }
  }
}

int backend(const char* mount) {
  auto port = platform::kext::makeFanotifyPort({{mount}, {}});
  auto opening = port->openControl();
  if (!opening.socket || opening.socket->registerKey({}) != 0) {
    std::cerr << "fanotify: " << std::strerror(opening.error) << std::endl;
    return 1;
  }
  auto channel = port->openChannel(0);
  if (!channel) return 1;
  std::cout << "ready" << std::endl;
  std::vector<std::uint8_t> buffer(platform::kext::kRequestCapacity);
  while (true)
    if (channel->read(buffer) > 0) channel->allow();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  std::thread([] {
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    std::_Exit(0);  // the kernel lets whatever is held pass
  }).detach();
  const std::string kind = argv[1];
  if (kind == "bare" || kind == "ignore") return bare(argv[2], kind == "ignore");
  return backend(argv[2]);
}
