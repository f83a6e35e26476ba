/*
 * Moves fixed-size messages over the update daemon's socket as raw struct bytes: a call transfers
 * one whole message or returns false. The other helpers build the status request and the record
 * that stands for a daemon not running.
 */
#include "uiserver/statuslink/FRLink.h"

#include <csignal>
#include <cstring>
#include <span>
#include <vector>

#include "platform/ipc/UnixSocket.h"

namespace uiserver {

namespace fp = frprotocol;

platform::UniqueFd connectToUpdateDaemonSocket() { return platform::ipc::connectStream(fp::frUnsecureSocketPath()); }

bool writeFRMessage(int fd, const fp::FRSocketMessage& message, FRDeadline deadline) {
  if (fd < 0) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&message);
  return platform::ipc::sendAll(fd, std::span(bytes, sizeof message), {}, deadline);
}

bool readFRMessage(int fd, fp::FRSocketMessage& message, FRDeadline deadline) {
  if (fd < 0) return false;
  std::vector<std::uint8_t> received;
  received.reserve(sizeof message);
  std::vector<platform::UniqueFd> fds;
  while (received.size() < sizeof message) {
    if (!platform::ipc::waitReadable(fd, deadline)) return false;
    // Asks only for the bytes still missing, so nothing of a following message is consumed: with
    // 2000 of 2084 bytes in, it asks for 84.
    const long n = platform::ipc::receiveSome(fd, received, sizeof message - received.size(), fds);
    if (n == 0) return false;
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
  }
  // The caller's message is written only here, so a failed read leaves it unchanged.
  std::memcpy(&message, received.data(), sizeof message);
  return true;
}

fp::FRSocketMessage statusRequest(const fp::FRStatusRecord& record) {
  fp::FRSocketMessage message{};
  message.command = fp::kFRGetStatus;
  message.status = record;
  return message;
}

fp::FRStatusRecord notRunningRecord() {
  fp::FRStatusRecord record{};
  record.state = fp::kFRStateUnknown;
  return record;
}

void ignoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace uiserver
