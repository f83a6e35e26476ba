// The far end of the process ping-pong: a program of its own, so the anchor
// crosses a process as the round trips it is compared with do.
//
//   quarix_pingpong_peer SOCKET REQUEST REPLY
//
// Listens on SOCKET, prints "ready", takes one connection and answers every
// REQUEST bytes it reads with REPLY bytes, until the connection ends.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::size_t request = std::strtoull(argv[2], nullptr, 10);
  const std::size_t reply = std::strtoull(argv[3], nullptr, 10);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0)
    return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  const int fd = ::accept(listener, nullptr, nullptr);
  if (fd < 0) return 1;
  std::vector<char> in(request), out(reply, 'y');
  while (true) {
    std::size_t got = 0;
    while (got < request) {
      const auto n = ::read(fd, in.data() + got, request - got);
      if (n <= 0) return 0;
      got += static_cast<std::size_t>(n);
    }
    std::size_t sent = 0;
    while (sent < reply) {
      const auto n = ::write(fd, out.data() + sent, reply - sent);
      if (n <= 0) return 0;
      sent += static_cast<std::size_t>(n);
    }
  }
}
