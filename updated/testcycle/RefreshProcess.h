#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/codec/UniqueFd.h"
#include "platform/system/Spawn.h"
#include "updated/protocol/FRSocketMessage.h"

// The update daemon as a child process of a test, and raw clients of its
// sockets. The daemon runs in the test's system root (QUARIX_ROOT).
namespace refreshtest {

// Lays the daemon's bundle (Info.plist, the language tables) below the root.
void installRefreshBundle();
// Writes the scripted cycle's control file; clears its journal.
void writeScript(const std::string& script);
// The scripted cycle's journal lines.
std::vector<std::string> journal();

class RefreshProcess {
 public:
  // The scripted test build of the daemon, or the program given (the
  // product's daemon: productPath()).
  RefreshProcess();
  explicit RefreshProcess(const std::string& program);
  ~RefreshProcess();
  RefreshProcess(const RefreshProcess&) = delete;
  RefreshProcess& operator=(const RefreshProcess&) = delete;

  // Until both sockets accept connections (false when the daemon ended first).
  bool waitServing();
  // SIGTERM, then the exit status.
  std::optional<platform::ExitStatus> stop();
  std::optional<platform::ExitStatus> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  void signal(int sig);
  pid_t pid() const;

  static std::string path();
  static std::string productPath();

 private:
  std::optional<platform::ChildProcess> child_;
};

// A connection to one of the daemon's sockets (invalid when refused).
platform::UniqueFd connectTo(const std::string& path);
bool sendBytes(int fd, const void* bytes, std::size_t size);
bool sendMessage(int fd, std::int32_t command, const frprotocol::FRStatusRecord& status = {});
// One whole message; nothing at end of stream, on error or after the time-out.
std::optional<frprotocol::FRSocketMessage> receiveMessage(
    int fd, std::chrono::milliseconds timeout = std::chrono::seconds(30));
// True when the daemon closed the connection (end of stream) within the time-out.
bool closedByPeer(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(30));
// True when nothing arrives (and the connection stays open) for `span`.
bool silentFor(int fd, std::chrono::milliseconds span);
// One command on a new connection: the reply word, nothing when none came.
std::optional<std::int32_t> command(const std::string& socketPath, std::int32_t word);
// The daemon's status: a status watch with state 14, answered at once.
std::optional<frprotocol::FRStatusRecord> currentStatus();
// Waits until a fresh status watch sees `state`.
bool waitForState(std::int32_t state, std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace refreshtest
