/*
 * Mounts and unmounts a file-server location by exchanging short binary messages with a helper
 * process over a socket pair. For a mount it sends location, user and password and reads a 32-bit
 * answer; after a 0 come a 16-bit token, the mount point and the folder. For an unmount it sends
 * the mount point and the token back and reads one answer. Both go through Helper, which starts
 * the child, holds the whole exchange to one deadline and collects the child when it goes out of
 * scope.
 */
#include "updated/mirror/Mount.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/logger/Logger.h"
#include "platform/codec/UniqueFd.h"
#include "platform/core/SystemPath.h"
#include "updated/mirror/MirrorSettings.h"

namespace refresh::mirror {
namespace {

// The longest text accepted in either direction: 1023 bytes pass, 1024 are refused.
constexpr std::size_t kMaxText = 1023;
// The longest single poll, and so about the longest time before a stop request is noticed.
constexpr auto kSlice = std::chrono::milliseconds(250);

// One helper run: the child and our end of its socket pair. The helper is
// always waited for; one that outstays its time is ended first.
class Helper {
 public:
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  // Keeps a reference to the hooks, which must outlive the helper. If the socket pair or the start
  // fails, pid_ stays -1 and started() answers false.
  Helper(std::string path, const MountHooks& hooks) : hooks_(hooks) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    ours_.reset(pair[0]);
    // Our copy of the helper's end closes when the constructor returns. Were it kept open, we
    // would never see the end of the stream when the helper exits.
    platform::UniqueFd theirs(pair[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates do not inherit close-on-exec, so the helper keeps its standard input and
    // output while the original descriptors close.
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDOUT_FILENO);
    // Nothing of ours but the sandbox root reaches the helper.
    std::vector<std::string> environment;
    if (const char* root = std::getenv("QUARIX_ROOT")) environment.push_back(std::string("QUARIX_ROOT=") + root);
    std::vector<char*> envp;
    // Pointers are taken only once the list is complete, since adding an entry could move the
    // strings.
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {path.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    // Set once and not renewed by later messages, so it also limits the wait in the destructor.
    deadline_ = std::chrono::steady_clock::now() + mountHelperTimeout();
  }
  ~Helper() {
    // Closed before waiting, so that a helper still reading sees the end of its input and can
    // finish.
    ours_.reset();
    if (pid_ <= 0) return;
    // A helper that lingers once the exchange is closed is ended too.
    int status = 0;
    for (;;) {
      const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
      if (ended == pid_ || (ended < 0 && errno != EINTR)) return;
      if (std::chrono::steady_clock::now() >= deadline_ || (hooks_.stopRequested && hooks_.stopRequested())) break;
      ::usleep(10000);
    }
    ::kill(pid_, SIGKILL);
    // After the kill a blocking wait is enough, and it leaves no zombie behind.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

  bool started() const { return pid_ > 0 && ours_; }

  bool send(const void* data, std::size_t size) {
    const auto* at = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
      if (!wait(POLLOUT)) return false;
      // A helper that has gone yields an error here instead of a SIGPIPE for the daemon. The call
      // never blocks, so all waiting happens in wait(), where the deadline and the stop request
      // are watched.
      const ssize_t sent = ::send(ours_.get(), at, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (sent <= 0) return false;
      at += sent;
      size -= static_cast<std::size_t>(sent);
    }
    return true;
  }
  // A 32-bit length in host byte order, then the bytes without a terminator: "user" takes eight
  // bytes, an empty text four.
  bool sendText(const std::string& text) {
    const auto length = static_cast<std::int32_t>(text.size());
    return send(&length, sizeof length) && send(text.data(), text.size());
  }
  bool receive(void* data, std::size_t size) {
    auto* at = static_cast<std::uint8_t*>(data);
    while (size > 0) {
      if (!wait(POLLIN)) return false;
      const ssize_t got = ::recv(ours_.get(), at, size, MSG_DONTWAIT);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // Zero means the helper closed its end before the full size arrived.
      if (got <= 0) return false;
      at += got;
      size -= static_cast<std::size_t>(got);
    }
    return true;
  }
  // A path of fewer than 1024 bytes, nothing otherwise.
  std::optional<std::string> receiveText(bool& tooLong) {
    std::int32_t length = 0;
    if (!receive(&length, sizeof length) || length < 0) return std::nullopt;
    // The text itself stays unread, so nothing more can be received from this helper in step.
    if (static_cast<std::size_t>(length) > kMaxText) {
      tooLong = true;
      return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    if (!receive(text.data(), text.size())) return std::nullopt;
    return text;
  }

 private:
  // Waits for the socket; a helper silent past its time (or a stopping
  // daemon) is killed, and the exchange ends.
  bool wait(short events) {
    for (;;) {
      if (hooks_.stopRequested && hooks_.stopRequested()) break;
      const auto left = deadline_ - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) break;
      pollfd poller{ours_.get(), events, 0};
      const auto slice = std::min<std::chrono::steady_clock::duration>(left, kSlice);
      // Rounded up, because a rest of 0.4 ms would otherwise become a timeout of 0 and the loop
      // would spin until the deadline.
      const int ready = ::poll(&poller, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
      // A hang-up or socket error also counts as ready; the send or receive that follows reports
      // it.
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) break;
    }
    // The child has not been waited for yet, so the pid is still its own. The destructor collects
    // it.
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    return false;
  }

  const MountHooks& hooks_;
  platform::UniqueFd ours_;
  pid_t pid_ = -1;
  std::chrono::steady_clock::time_point deadline_;
};

void logLine(const MountHooks& hooks, const char* line) {
  if (hooks.logLine) hooks.logLine(line);
}

}  // namespace

MountResult mountLocation(const std::string& location, const std::string& user, const std::string& password,
                          const MountHooks& hooks) {
  MountResult result;
  result.failed = true;
  result.cause = kMountInvalidLocation;
  if (location.size() > kMaxText || user.size() > kMaxText || password.size() > kMaxText) return result;
  // An unknown answer, a short one or silence: the server could not be reached.
  result.cause = kMountNotFound;
  Helper helper(platform::systemPath(kVolumeAttachPath), hooks);
  if (!helper.started()) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "fr_url_mount: VolumeAttach could not be started (%s)", std::strerror(errno));
    return result;
  }
  std::int32_t answer = -1;
  if (!helper.sendText(location) || !helper.sendText(user) || !helper.sendText(password) ||
      !helper.receive(&answer, sizeof answer)) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "fr_url_mount: no complete answer from VolumeAttach");
    return result;
  }
  switch (answer) {
    case 0:
      break;
    case 1:
      result.cause = kMountInvalidLocation;
      return result;
    case 2:
      result.cause = kMountNotFound;
      return result;
    case 3:
      result.cause = kMountInvalidShare;
      return result;
    case 4:
      logLine(hooks, "Error: Server not found");
      result.cause = kMountInvalidLocation;
      return result;
    case 5:
      logLine(hooks, "Error: Invalid credentials");
      result.cause = kMountCredentials;
      return result;
    case 6:
      logLine(hooks, "Error: Invalid share");
      result.cause = kMountInvalidShare;
      return result;
    default:
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "fr_url_mount switch failed: %d", answer);
      return result;
  }
  std::uint16_t token = 0;
  bool tooLong = false;
  if (!helper.receive(&token, sizeof token)) return result;
  auto mountPoint = helper.receiveText(tooLong);
  // The folder follows the mount point in the stream, so it is read only if the mount point
  // arrived whole.
  auto folder = mountPoint ? helper.receiveText(tooLong) : std::nullopt;
  if (!folder) {
    if (tooLong) result.cause = kMountInvalidLocation;
    return result;
  }
  // The folder must be an absolute path. A zero byte in either text would cut the path short
  // wherever it is used as a C string.
  if (folder->empty() || folder->front() != '/' || mountPoint->find('\0') != std::string::npos ||
      folder->find('\0') != std::string::npos) {
    result.cause = kMountInvalidLocation;
    return result;
  }
  result.failed = false;
  result.cause = 0;
  result.token = token;
  result.mountPoint = std::move(*mountPoint);
  result.folder = std::move(*folder);
  return result;
}

bool unmountLocation(std::uint16_t token, const std::string& mountPoint, const MountHooks& hooks) {
  if (mountPoint.size() > kMaxText) return false;
  Helper helper(platform::systemPath(kVolumeDetachPath), hooks);
  if (!helper.started()) return false;
  std::int32_t answer = -1;
  return helper.sendText(mountPoint) && helper.send(&token, sizeof token) && helper.receive(&answer, sizeof answer) &&
         answer == 0;
}

}  // namespace refresh::mirror
