#include "foundation/extensions/TaskExtensions.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/extensions/StringExtensions.h"
#include "platform/codec/UniqueFd.h"
#include "platform/codec/Utf8.h"
#include "platform/system/Spawn.h"

namespace foundation::NSTaskExtensions {
namespace {

// How often the end of the program is looked for when the system has no
// process descriptors.
constexpr int kExitCheckIntervalMs = 100;
// Bytes read after the program's end before collection stops regardless.
constexpr size_t kMaximumDrainAfterEnd = 1 << 20;

// One output stream of the child: a chunk that ends inside a character keeps
// its last bytes for the next chunk, so no character is split.
struct Collector {
  int fd = -1;
  size_t keep = 0;
  std::string text;
  std::string carry;

  void take(std::string_view chunk) {
    carry.append(chunk);
    size_t tail = platform::truncatedUtf8Tail(carry);
    appendData(std::string_view(carry).substr(0, carry.size() - tail), &text, keep);
    carry.erase(0, carry.size() - tail);
  }
  void finish() {
    if (!carry.empty()) appendData(carry, &text, keep);
    carry.clear();
  }
};

}  // namespace

void appendData(std::optional<std::string_view> data, std::string* mutableString, size_t keep) {
  if (!data || !mutableString || keep == 0) return;
  mutableString->append(platform::wellFormedUtf8(*data));
  if (mutableString->size() <= keep) return;  // never more characters than bytes
  size_t excess = text::characterCount(*mutableString);
  if (excess <= keep) return;
  excess -= keep;
  size_t cut = 0;
  while (excess > 0 && cut < mutableString->size()) {
    ++cut;
    while (cut < mutableString->size() && (static_cast<unsigned char>((*mutableString)[cut]) & 0xC0) == 0x80)
      ++cut;
    --excess;
  }
  mutableString->erase(0, cut);
}

bool Task::launchTask(const std::optional<std::string>& path,
                      const std::optional<std::vector<std::string>>& arguments, std::string* standardOutput,
                      std::string* standardError, std::optional<int>* statusCode) {
  if (NSStringExtensions::isNilOrWhiteSpace(path ? std::optional<std::string_view>(*path) : std::nullopt) ||
      launchPath_) {
    return false;
  }
  launchPath_ = *path;
  if (arguments) arguments_ = *arguments;

  platform::SpawnOptions options;
  options.path = *launchPath_;
  options.arguments = arguments_;
  options.pipeStdout = true;
  options.pipeStderr = true;
  auto child = platform::ChildProcess::spawn(options);
  if (!child) {
    int saved = errno;
    if (statusCode) *statusCode = -1;
    if (standardError) {
      *standardError = std::string("NSInvalidArgumentException") + ": " + "launch path not accessible (" +
                       std::strerror(saved) + ")";
    }
    if (standardOutput) standardOutput->clear();
    return false;
  }

  Collector out{child->stdoutFd(), kMaximumStdOutBufferSize, {}, {}};
  Collector err{child->stderrFd(), kMaximumStdErrBufferSize, {}, {}};
  Collector* collectors[2] = {&out, &err};
  // The program's end is watched on its own: a process it left running in the
  // background may hold the pipes open for as long as it likes, and collection
  // stops when the program has ended, not when the pipes close.
  platform::UniqueFd exitWatch(static_cast<int>(syscall(SYS_pidfd_open, child->pid(), 0)));
  bool ended = false;
  size_t drained = 0;
  char buffer[65536];
  for (;;) {
    pollfd fds[3];
    nfds_t count = 0;
    Collector* polled[2];
    for (Collector* c : collectors) {
      if (c->fd >= 0) {
        fds[count] = {c->fd, POLLIN, 0};
        polled[count++] = c;
      }
    }
    nfds_t streams = count;
    if (streams == 0) break;
    if (exitWatch && !ended) fds[count++] = {exitWatch.get(), POLLIN, 0};
    // After the end only what is already in the pipes is read. Without a
    // process descriptor the end is looked for now and then.
    int timeout = ended ? 0 : exitWatch ? -1 : kExitCheckIntervalMs;
    int ready = poll(fds, count, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      if (ended) break;
      if (!exitWatch && child->wait(std::chrono::milliseconds(0))) ended = true;
      continue;
    }
    if (count > streams && (fds[streams].revents & (POLLIN | POLLHUP | POLLERR))) ended = true;
    for (nfds_t i = 0; i < streams; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        polled[i]->fd = -1;  // the writers' ends are closed; ChildProcess closes ours
        continue;
      }
      polled[i]->take(std::string_view(buffer, static_cast<size_t>(n)));
      if (ended) drained += static_cast<size_t>(n);
    }
    // A background process that keeps writing cannot hold us either.
    if (ended && drained > kMaximumDrainAfterEnd) break;
  }
  out.finish();
  err.finish();

  std::optional<platform::ExitStatus> status;
  while (!(status = child->wait(std::chrono::hours(1)))) {
  }
  int code = status->exited ? status->code : status->signal;
  if (statusCode) *statusCode = code;
  if (standardOutput) *standardOutput = std::move(out.text);
  if (standardError) *standardError = std::move(err.text);
  return status->exited && status->code == 0;
}

}  // namespace foundation::NSTaskExtensions
