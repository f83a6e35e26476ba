#pragma once

#include <chrono>

#include "platform/codec/UniqueFd.h"
#include "updated/protocol/FRSocketMessage.h"

// Whole messages on the update daemon's ordinary socket, for the tray's
// status watch and its update commands. Sends never raise SIGPIPE: a daemon
// that has gone is a failed write like any other.
namespace uiserver {

using FRDeadline = std::chrono::steady_clock::time_point;
inline constexpr FRDeadline kFRNoDeadline = FRDeadline::max();

// A new socket connected to the ordinary socket, or empty. Every attempt
// makes its own: a socket whose connect failed is left unspecified.
platform::UniqueFd connectToUpdateDaemonSocket();

// All 2084 bytes before the deadline, over partial transfers and EINTR.
bool writeFRMessage(int fd, const frprotocol::FRSocketMessage& message, FRDeadline deadline);
// All 2084 bytes before the deadline; end of stream before that is a short
// reply, reported as false like an error or the deadline.
bool readFRMessage(int fd, frprotocol::FRSocketMessage& message, FRDeadline deadline);

// The request of a status watch: command 4 with `record`.
frprotocol::FRSocketMessage statusRequest(const frprotocol::FRStatusRecord& record);
// A record whose state is 14 and whose other bytes are zero.
frprotocol::FRStatusRecord notRunningRecord();

// Ignores SIGPIPE for the process: a send to a closed connection elsewhere
// in the program (a library without MSG_NOSIGNAL) must not end the tray.
void ignoreBrokenPipes();

}  // namespace uiserver
