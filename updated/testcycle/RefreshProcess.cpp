/*
 * Runs the update daemon as a child process for tests and speaks to it as a client over its two
 * status sockets. A test first puts the bundle and the script under the system root, then starts a
 * RefreshProcess and calls waitServing() before sending anything. The free functions below build
 * on each other: connectTo, sendMessage and receiveMessage make up one exchange, command() and
 * currentStatus() each use a new connection for it, and waitForState() repeats currentStatus().
 * Failures come back as false, an empty optional or an empty descriptor.
 */
#include "updated/testcycle/RefreshProcess.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/core/SystemPath.h"
#include "updated/daemon/StatusLog.h"
#include "updated/testcycle/ScriptedCycle.h"

namespace refreshtest {

namespace fs = std::filesystem;
namespace fp = frprotocol;

void installRefreshBundle() {
  // What the daemon reads of its bundle: the version and the tables.
  const fs::path from = fs::path(QUARIX_REFRESH_BUNDLE_DIR) / "Contents";
  const fs::path to = fs::path(platform::systemPath(refresh::kRefreshBundle)) / "Contents";
  fs::create_directories(to);
  fs::copy_file(from / "Info.plist", to / "Info.plist", fs::copy_options::overwrite_existing);
  fs::copy(from / "Resources", to / "Resources", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// Removing the journal along with writing the script means a later journal() holds only lines
// recorded since; fs::remove accepts a journal that does not exist yet.
void writeScript(const std::string& script) {
  const fs::path path = platform::systemPath(kScriptPath);
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::trunc) << script;
  fs::remove(platform::systemPath(kJournalPath));
}

// Returns no lines if the journal has not been created, so an empty result does not tell a silent
// daemon from one that never started.
std::vector<std::string> journal() {
  std::vector<std::string> lines;
  std::ifstream in(platform::systemPath(kJournalPath));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The scripted build is what the default constructor starts; productPath() names the real daemon,
// for tests that pass it explicitly.
std::string RefreshProcess::path() { return QUARIX_REFRESH_SCRIPTED_PATH; }

std::string RefreshProcess::productPath() {
  return (fs::path(QUARIX_REFRESH_BUNDLE_DIR) / "Contents/MacOS/QuarixRefresh").string();
}

RefreshProcess::RefreshProcess() : RefreshProcess(path()) {}

RefreshProcess::RefreshProcess(const std::string& program) {
  platform::SpawnOptions options;
  options.path = program;
  child_ = platform::ChildProcess::spawn(options);
}

// Asks for an orderly end first and kills only after 30 seconds, so a hanging daemon cannot
// outlive its test. A child already ended by stop() is left alone.
RefreshProcess::~RefreshProcess() {
  if (child_ && child_->running()) {
    child_->kill(SIGTERM);
    if (!child_->wait(std::chrono::seconds(30))) child_->kill(SIGKILL);
  }
}

// Gives -1 without a child; check for that before handing it to kill(), where -1 addresses every
// process the caller may signal.
pid_t RefreshProcess::pid() const { return child_ ? child_->pid() : -1; }

void RefreshProcess::signal(int sig) {
  if (child_) child_->kill(sig);
}

bool RefreshProcess::waitServing() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    // A zero wait only looks: a daemon that has already exited ends the loop at once instead of
    // using up the 60 seconds.
    if (!child_ || child_->wait(std::chrono::milliseconds(0))) return false;
    // Both probe connections are temporaries, closed again before the status is asked for on a new
    // one.
    if (connectTo(fp::frUnsecureSocketPath()) && connectTo(fp::frSecureSocketPath())) {
      // A socket accepts once bound; the status is served after the restore, on the same turn.
      return currentStatus().has_value();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::optional<platform::ExitStatus> RefreshProcess::stop() {
  signal(SIGTERM);
  return waitForExit();
}

std::optional<platform::ExitStatus> RefreshProcess::waitForExit(std::chrono::milliseconds timeout) {
  if (!child_) return std::nullopt;
  return child_->wait(timeout);
}

platform::UniqueFd connectTo(const std::string& path) {
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The structure was zeroed and the last byte is never written, so the path stays NUL-terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return {};
  return fd;
}

bool sendBytes(int fd, const void* bytes, std::size_t size) {
  // MSG_NOSIGNAL turns a write to a closed socket into a false result instead of a SIGPIPE that
  // would end the test program. A partial send also counts as failure.
  return ::send(fd, bytes, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

bool sendMessage(int fd, std::int32_t word, const fp::FRStatusRecord& status) {
  fp::FRSocketMessage message{};
  message.command = word;
  message.status = status;
  return sendBytes(fd, &message, sizeof(message));
}

// A stream may deliver the 2084 bytes in pieces, say 1000 and then 1084, so reading goes on until
// the message is full. The deadline covers the whole message, not each piece, and a peer that
// closes halfway gives nothing.
std::optional<fp::FRSocketMessage> receiveMessage(int fd, std::chrono::milliseconds timeout) {
  fp::FRSocketMessage message{};
  auto* bytes = reinterpret_cast<char*>(&message);
  std::size_t got = 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (got < sizeof(message)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    const ssize_t n = ::recv(fd, bytes + got, sizeof(message) - got, 0);
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return message;
}

// A closed peer makes the socket readable with nothing to read, so recv gives 0 or an error. If
// data was waiting instead, one byte of it is consumed and a following receiveMessage() would be
// misaligned.
bool closedByPeer(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

bool silentFor(int fd, std::chrono::milliseconds span) {
  pollfd p{fd, POLLIN, 0};
  // Only a poll that runs its full time returns 0; data, a hangup or an error all count as not
  // silent.
  return ::poll(&p, 1, static_cast<int>(span.count())) == 0;
}

// An empty result means that no exchange took place; a refusal by the daemon arrives as a value,
// kFRRefused.
std::optional<std::int32_t> command(const std::string& socketPath, std::int32_t word) {
  platform::UniqueFd fd = connectTo(socketPath);
  if (!fd || !sendMessage(fd.get(), word)) return std::nullopt;
  const auto reply = receiveMessage(fd.get());
  if (!reply) return std::nullopt;
  return reply->command;
}

std::optional<fp::FRStatusRecord> currentStatus() {
  platform::UniqueFd fd = connectTo(fp::frUnsecureSocketPath());
  fp::FRStatusRecord unknown{};
  // The daemon never holds this state, so the record differs from any current one and the request
  // is answered at once instead of waiting for a change.
  unknown.state = fp::kFRStateUnknown;
  if (!fd || !sendMessage(fd.get(), fp::kFRGetStatus, unknown)) return std::nullopt;
  const auto reply = receiveMessage(fd.get());
  if (!reply) return std::nullopt;
  return reply->status;
}

// Samples every 10 ms, so a state that passes more quickly can be missed; wait for lasting states.
// A failed status request counts as not there yet.
bool waitForState(std::int32_t state, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto status = currentStatus();
    if (status && status->state == state) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace refreshtest
