// Asks the update daemon for an update on its ordinary socket and follows it:
//   quarix-refresh-update [SECONDS]
// prints "accepted" or "refused", then every status it sees ("state N cause C"
// for the states with a cause) until a terminal one after the job began
// (default limit 600 s). Ends with 0 once the update reports 1, else 1.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>

#include "platform/codec/UniqueFd.h"
#include "updated/protocol/FRSocketMessage.h"

namespace {

namespace fp = frprotocol;

platform::UniqueFd connectDaemon() {
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, fp::frUnsecureSocketPath().c_str(), sizeof address.sun_path - 1);
  if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

// One request and its answer; nothing when the daemon does not answer in time.
std::optional<fp::FRSocketMessage> ask(std::int32_t command, const fp::FRStatusRecord& status, int millis) {
  platform::UniqueFd fd = connectDaemon();
  fp::FRSocketMessage message{};
  message.command = command;
  message.status = status;
  if (!fd || ::send(fd.get(), &message, sizeof message, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof message))
    return std::nullopt;
  std::size_t got = 0;
  auto* bytes = reinterpret_cast<char*>(&message);
  while (got < sizeof message) {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, millis) <= 0) return std::nullopt;
    const ssize_t n = ::recv(fd.get(), bytes + got, sizeof message - got, 0);
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return message;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  const auto reply = ask(fp::kFRUpdateNow, {}, 10000);
  if (!reply || reply->command != fp::kFRAccepted) {
    std::cout << "refused" << std::endl;
    return 1;
  }
  std::cout << "accepted" << std::endl;
  fp::FRStatusRecord seen{};
  seen.state = fp::kFRStateUnknown;  // answered at once with the current status
  bool began = false;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto answer = ask(fp::kFRGetStatus, seen, 1000);
    if (!answer) continue;
    const fp::FRStatusRecord& status = answer->status;
    if (!fp::frStatusDiffers(seen, status)) continue;
    if (status.state != seen.state || fp::frHasCause(status.state)) {
      std::cout << "state " << status.state;
      if (fp::frHasCause(status.state)) std::cout << " cause " << status.information.updateError;
      std::cout << std::endl;
    }
    seen = status;
    began = began || !fp::frIsTerminal(status.state);
    if (began && fp::frIsTerminal(status.state)) return status.state == fp::kFRStateUpdated ? 0 : 1;
  }
  std::cout << "no outcome in time" << std::endl;
  return 1;
}
