// The update daemon's status sockets, as a stand-in: for what the real daemon
// cannot be made to do to its clients (short or missing answers, causes and
// states it never reports, watches closed midway).
//
//   quarix_update_status_server
//
// Serves both sockets of the status protocol. A status request (kFRGetStatus)
// is answered at once when its record differs from the current one in the
// fields the daemon compares, else at the next change; as the daemon does, a
// watch answered with state 13 is closed. kFRUpdateNow and kFRCancelUpdate
// are answered with the word set for them. Commands on standard input, one a line:
//   status STATE [cause=C] [type=T] [total=A] [current=B] [files=F] [file=N]
//                [trigger=G] [time=S] [url=U]
//                          the current record; waiting watches are answered ("status")
//   answer update|cancel accept|refuse|WORD   the word for that command (accept at start)
//   reply status|update|cancel normal|short [N]|never
//                          how that kind is answered: whole, N bytes (100 unless
//                          given) and the connection closed, or never (the connection stays)
//   hang on|off            accept connections and never read or answer them ("hang")
//   close                  closes every status watch ("closed N")
//   down                   closes every connection and both sockets ("down")
//   up                     listens again ("up")
//   quit
// Prints "ready", then for each request "request <command> watches <open status watches>".

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <list>
#include <map>
#include <sstream>
#include <string>

#include "platform/codec/UniqueFd.h"
#include "platform/ipc/UnixSocket.h"
#include "platform/runloop/RunLoop.h"
#include "testing/standin/CommandInput.h"
#include "testing/standin/StandInOutput.h"
#include "updated/protocol/FRSocketMessage.h"

namespace {

namespace fp = frprotocol;

enum class Reply { Normal, Short, Never };

struct Connection {
  platform::UniqueFd fd;
  platform::Watch watch;
  std::string received;
  bool statusClient = false;  // has sent a status request
  bool watching = false;      // a status request waits for a change
  fp::FRStatusRecord known{};
};

class Server {
 public:
  explicit Server(platform::RunLoop& loop) : loop_(loop) { current_.state = fp::kFRStateUpToDate; }

  bool listen() {
    for (const std::string& path : {fp::frSecureSocketPath(), fp::frUnsecureSocketPath()}) {
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      ::unlink(path.c_str());
      platform::UniqueFd fd = platform::ipc::listenStream(path);
      if (!fd) return false;
      const int raw = fd.get();
      accepts_.push_back(loop_.watchReadable(raw, [this, raw] { accept(raw); }));
      listeners_.push_back(std::move(fd));
    }
    return true;
  }

  void command(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "status") {
      fp::FRStatusRecord r{};
      in >> r.state;
      for (std::string field; in >> field;) {
        const auto eq = field.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = field.substr(0, eq);
        if (key == "url") {
          fp::frSetText(r.server.url, field.substr(eq + 1));
          continue;
        }
        const long value = std::stol(field.substr(eq + 1));
        if (key == "cause") r.information.updateError = static_cast<std::int32_t>(value);
        if (key == "type") r.server.type = static_cast<std::int32_t>(value);
        if (key == "total") r.information.download.total = static_cast<std::uint32_t>(value);
        if (key == "current") r.information.download.current = static_cast<std::uint32_t>(value);
        if (key == "files") r.information.download.files = static_cast<std::uint32_t>(value);
        if (key == "file") r.information.download.file = static_cast<std::uint32_t>(value);
        if (key == "trigger") r.trigger = static_cast<std::int32_t>(value);
        if (key == "time") r.time = static_cast<std::uint32_t>(value);
      }
      current_ = r;
      for (auto it = connections_.begin(); it != connections_.end();) {
        auto next = std::next(it);
        if (it->watching) answer(it, fp::kFRGetStatus, fp::kFRAccepted);
        it = next;
      }
      testkit::say("status");
    } else if (word == "answer") {
      std::string kind, value;
      in >> kind >> value;
      words_[kind == "cancel" ? fp::kFRCancelUpdate : fp::kFRUpdateNow] =
          value == "refuse" ? fp::kFRRefused : value == "accept" ? fp::kFRAccepted : std::stoi(value);
      testkit::say("answer");
    } else if (word == "reply") {
      std::string kind, value;
      std::string size;
      in >> kind >> value >> size;
      const std::size_t bytes = size.empty() ? 100 : std::stoul(size);
      const std::int32_t c = kind == "status" ? fp::kFRGetStatus : kind == "cancel" ? fp::kFRCancelUpdate : fp::kFRUpdateNow;
      replies_[c] = value == "short" ? Reply::Short : value == "never" ? Reply::Never : Reply::Normal;
      shortSizes_[c] = bytes < fp::kFRMessageSize ? bytes : fp::kFRMessageSize - 1;
      testkit::say("reply");
    } else if (word == "close") {
      std::size_t closed = 0;
      for (auto it = connections_.begin(); it != connections_.end();) {
        auto next = std::next(it);
        if (it->statusClient) {
          connections_.erase(it);
          ++closed;
        }
        it = next;
      }
      testkit::say("closed " + std::to_string(closed));
    } else if (word == "hang") {
      std::string value;
      in >> value;
      hang_ = value == "on";
      testkit::say("hang");
    } else if (word == "down") {
      connections_.clear();
      accepts_.clear();
      listeners_.clear();
      for (const std::string& path : {fp::frSecureSocketPath(), fp::frUnsecureSocketPath()}) ::unlink(path.c_str());
      testkit::say("down");
    } else if (word == "up") {
      testkit::say(listen() ? "up" : "failed");
    }
  }

 private:
  using Iterator = std::list<Connection>::iterator;

  void accept(int listener) {
    platform::UniqueFd fd = platform::ipc::acceptStream(listener);
    if (!fd) return;
    connections_.emplace_back();
    const Iterator it = std::prev(connections_.end());
    it->fd = std::move(fd);
    if (hang_) return;  // kept open, never read
    it->watch = loop_.watchReadable(it->fd.get(), [this, it] { readable(it); });
  }

  std::size_t watches() const {
    std::size_t n = 0;
    for (const Connection& c : connections_) n += c.statusClient;
    return n;
  }

  void readable(Iterator it) {
    char buffer[fp::kFRMessageSize];
    const ssize_t n = ::recv(it->fd.get(), buffer, fp::kFRMessageSize - it->received.size(), MSG_DONTWAIT);
    if (n <= 0) {
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) connections_.erase(it);
      return;
    }
    it->received.append(buffer, static_cast<std::size_t>(n));
    if (it->received.size() < fp::kFRMessageSize) return;
    fp::FRSocketMessage request{};
    std::memcpy(&request, it->received.data(), sizeof(request));
    it->received.clear();
    it->watching = request.command == fp::kFRGetStatus;
    it->statusClient = it->statusClient || it->watching;
    testkit::say("request " + std::to_string(request.command) + " watches " + std::to_string(watches()));
    if (request.command == fp::kFRGetStatus) {
      it->known = request.status;
      if (fp::frStatusDiffers(request.status, current_)) answer(it, fp::kFRGetStatus, fp::kFRAccepted);
    } else {
      const auto word = words_.find(request.command);
      answer(it, request.command, word == words_.end() ? fp::kFRAccepted : word->second);
    }
  }

  void answer(Iterator it, std::int32_t kind, std::int32_t word) {
    const auto mode = replies_.find(kind);
    const Reply reply = mode == replies_.end() ? Reply::Normal : mode->second;
    it->watching = false;
    if (reply == Reply::Never) return;
    fp::FRSocketMessage message{};
    message.command = word;
    message.status = current_;
    const auto shortSize = shortSizes_.find(kind);
    const std::size_t size = reply != Reply::Short ? sizeof(message) : shortSize == shortSizes_.end() ? 100 : shortSize->second;
    ::send(it->fd.get(), &message, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    // The daemon closes a watch it told of a restart.
    if (reply == Reply::Short || (kind == fp::kFRGetStatus && current_.state == fp::kFRStateRestarting)) {
      connections_.erase(it);
    }
  }

  platform::RunLoop& loop_;
  std::vector<platform::UniqueFd> listeners_;
  std::vector<platform::Watch> accepts_;
  std::list<Connection> connections_;
  fp::FRStatusRecord current_{};
  std::map<std::int32_t, std::int32_t> words_;
  std::map<std::int32_t, Reply> replies_;
  std::map<std::int32_t, std::size_t> shortSizes_;
  bool hang_ = false;
};

}  // namespace

int main() {
  platform::RunLoop& loop = platform::RunLoop::main();
  Server server(loop);
  if (!server.listen()) {
    testkit::say("failed " + std::string(std::strerror(errno)));
    return 1;
  }
  testkit::CommandInput input(
      loop,
      [&](const std::string& line) {
        if (line == "quit") {
          loop.stop();
        } else {
          server.command(line);
        }
      },
      [&] { loop.stop(); });
  testkit::say("ready");
  loop.run();
  ::unlink(fp::frSecureSocketPath().c_str());
  ::unlink(fp::frUnsecureSocketPath().c_str());
  return 0;
}
