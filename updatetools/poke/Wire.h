#pragma once

#include <chrono>
#include <string>

#include "platform/codec/UniqueFd.h"
#include "updated/protocol/FRSocketMessage.h"

// The tool's side of the daemon's sockets: blocking connections whose every
// send and receive ends after the time-out, sends that never raise SIGPIPE.
namespace poke {

// A connection to `path` with both time-outs set, or an empty descriptor.
platform::UniqueFd connectWithTimeouts(const std::string& path, std::chrono::milliseconds timeout);
bool sendWhole(int fd, const frprotocol::FRSocketMessage& message);
// One message: its byte count (short when the peer stopped early or the
// time-out came after part of it), 0 at end of stream (or a reset), -1 on error or time-out.
long receiveWhole(int fd, frprotocol::FRSocketMessage& message);

// One command on a connection of its own.
enum class Exchange { Accepted, Refused, ConnectFailed, SendFailed, ReceiveFailed, ShortReply };
Exchange exchange(const std::string& path, std::int32_t command, std::chrono::milliseconds timeout);

// The socket commands go to: the secure one for root.
std::string commandSocketPath();

}  // namespace poke
