// The kernel extension's stand-in: serves its control socket and its eight
// channels (see platform/kext/DeviceProtocol.h) below the system root, holds
// the requests a test makes on standard input and reports every answer.
//
//   quarix_kextsim [--key HEX] [--refuse-keys N]
//
// Registration takes the key given with --key (any key without it); the
// first N registrations are refused even so. Channels open only for a
// registered process, one client each; closing the registration closes them.
//
// Standard input, one command a line:
//   request [ch=N] path=P [pid=N] [uid=N] [comm=S] [action=N] [network=N]
//           [mount=S] [size=N] [ctime=S[.NS]] [pathlen=N]
//       a held operation on file P, sent with the file's descriptor; the
//       record comes from the file and its mount (size and change time too)
//       unless given; pid defaults to this process
//   raw [ch=N] HEX      a request of exactly these bytes, without a file
//   close N             closes channel N from this side
//   quit                ends (so does the end of input)
// Requests go to channel N, or else to whichever channel is free first.
//
// Standard output: "ready"; "control open|closed <pid>", "registered <pid>",
// "refused <pid> key", "unregistered <pid>"; "open <n> <pid>", "refused <n>
// <pid> <errno name>", "closed <n>"; "queued <id>", "offered <id> <n>",
// "allowed <id>", "denied <id>", "allowed <id> closed" (its channel closed
// first), "allowed <id> whitelisted", "allowed <id> unoffered" (no channel);
// "whitelisted <pid>", "unwhitelisted <pid>"; "error <text>" for a command it
// cannot carry out. A second answer, a stray answer and a request still held
// at the end are reported as "violation second allow|deny <id>",
// "violation stray allow|deny [<id>]" and "violation held <id>"; "bye" last.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codec/Hex.h"
#include "platform/ipc/UnixSocket.h"
#include "platform/kext/DeviceProtocol.h"
#include "platform/kext/HeldFile.h"
#include "platform/kext/ScanInfo.h"
#include "platform/system/ProcessInfo.h"
#include "testing/standin/StandInOutput.h"

using namespace platform;
using namespace platform::kext;
using device::Packet;
using device::PacketType;

namespace {

using testkit::say;

// "EPERM" for EPERM.
std::string errnoName(int error) {
  const char* name = ::strerrorname_np(error);
  return name ? name : std::to_string(error);
}

UniqueFd listenAt(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  auto socket = device::packetSocket();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto text = path.string();
  if (!socket || text.size() >= sizeof address.sun_path) return {};
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  ::chmod(text.c_str(), 0600);
  if (::listen(socket.get(), 16) != 0) return {};
  return socket;
}

struct Request {
  std::uint64_t id = 0;
  std::vector<std::uint8_t> bytes;
  UniqueFd file;
  pid_t pid = 0;
  std::uint32_t action = 0;
  int channel = -1;  // any
};

struct ControlClient {
  UniqueFd fd;
  pid_t pid = 0;
  bool registered = false;
};

struct ChannelClient {
  UniqueFd fd;
  pid_t pid = 0;
  std::optional<std::uint64_t> outstanding;
};

class Simulator {
 public:
  Simulator(std::optional<std::vector<std::uint8_t>> key, int refusals)
      : key_(std::move(key)), refusals_(refusals) {}

  bool listen() {
    std::error_code ignored;
    std::filesystem::create_directories(device::controlSocketPath().parent_path(), ignored);
    control_ = listenAt(device::controlSocketPath());
    if (!control_) return false;
    for (int n = 0; n < kChannelCount; ++n) {
      channelListeners_[n] = listenAt(device::channelSocketPath(n));
      if (!channelListeners_[n]) return false;
    }
    return true;
  }

  void run() {
    say("ready");
    while (!done_) {
      std::vector<pollfd> waiting;
      std::vector<std::function<void()>> handlers;
      auto watch = [&](int fd, std::function<void()> handler) {
        waiting.push_back({fd, POLLIN, 0});
        handlers.push_back(std::move(handler));
      };
      watch(STDIN_FILENO, [this] { readCommands(); });
      watch(control_.get(), [this] { acceptControl(); });
      for (int n = 0; n < kChannelCount; ++n)
        watch(channelListeners_[n].get(), [this, n] { acceptChannel(n); });
      for (auto& [fd, client] : controls_) watch(fd, [this, fd = fd] { serveControl(fd); });
      for (int n = 0; n < kChannelCount; ++n)
        if (channels_[n]) watch(channels_[n]->fd.get(), [this, n] { serveChannel(n); });
      if (::poll(waiting.data(), waiting.size(), -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (std::size_t i = 0; i < waiting.size() && !done_; ++i)
        if (waiting[i].revents) handlers[i]();
    }
    for (int n = 0; n < kChannelCount; ++n)
      if (channels_[n] && channels_[n]->outstanding)
        say("violation held " + std::to_string(*channels_[n]->outstanding));
    for (auto& request : waitingAny_) say("violation held " + std::to_string(request.id));
    for (auto& queue : waitingFor_)
      for (auto& request : queue) say("violation held " + std::to_string(request.id));
    say("bye");
  }

 private:
  // ---- standard input

  void readCommands() {
    char buffer[4096];
    const auto n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      done_ = true;
      return;
    }
    input_.append(buffer, static_cast<std::size_t>(n));
    for (auto end = input_.find('\n'); end != std::string::npos && !done_; end = input_.find('\n')) {
      const auto line = input_.substr(0, end);
      input_.erase(0, end + 1);
      command(line);
    }
  }

  void command(const std::string& line) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    std::map<std::string, std::string> fields;
    std::vector<std::string> plain;
    for (std::string word; words >> word;) {
      const auto eq = word.find('=');
      if (eq == std::string::npos)
        plain.push_back(word);
      else
        fields[word.substr(0, eq)] = word.substr(eq + 1);
    }
    const int channel = fields.count("ch") ? std::stoi(fields["ch"]) : -1;
    if (verb == "quit") {
      done_ = true;
    } else if (verb == "request") {
      makeRequest(fields, channel);
    } else if (verb == "raw" && plain.size() == 1) {
      auto bytes = hexDecode(plain[0]);
      if (!bytes) return say("error not hex");
      Request request;
      request.id = nextId_++;
      request.bytes = std::move(*bytes);
      request.channel = channel;
      submit(std::move(request));
    } else if (verb == "close" && plain.size() == 1) {
      closeChannel(std::stoi(plain[0]));
    } else if (!verb.empty()) {
      say("error unknown command " + verb);
    }
  }

  void makeRequest(std::map<std::string, std::string>& fields, int channel) {
    const auto& path = fields["path"];
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file) return say("error " + path + " " + std::strerror(errno));
    const pid_t pid = fields.count("pid") ? std::stoi(fields["pid"]) : ::getpid();
    const auto action = fields.count("action") ? static_cast<std::uint32_t>(std::stoul(fields["action"]))
                                               : KAUTH_VNODE_READ_DATA;
    auto record = facts_.recordFor(file.get(), pid, action);
    if (fields.count("uid")) record.uid = static_cast<std::uint32_t>(std::stoul(fields["uid"]));
    if (fields.count("comm")) setField(record.comm, kCommCapacity, fields["comm"]);
    if (fields.count("network")) record.isNetwork = std::stoi(fields["network"]);
    if (fields.count("mount")) setField(record.mountname, kMountNameCapacity, fields["mount"]);
    if (fields.count("size")) record.filesize = std::stoll(fields["size"]);
    if (fields.count("ctime")) {
      const auto& text = fields["ctime"];
      const auto dot = text.find('.');
      record.changetime.tv_sec = std::stoll(text.substr(0, dot));
      record.changetime.tv_nsec = dot == std::string::npos ? 0 : std::stoll(text.substr(dot + 1));
    }
    if (fields.count("pathlen")) record.path_len = static_cast<std::uint32_t>(std::stoul(fields["pathlen"]));
    Request request;
    request.id = nextId_++;
    request.bytes.resize(kRequestCapacity);
    std::memcpy(request.bytes.data(), &record, kScanInfoSize);
    const auto content = readContent(file.get(), std::span(request.bytes).subspan(kScanInfoSize));
    request.bytes.resize(kScanInfoSize + content);
    request.file = std::move(file);
    request.pid = pid;
    request.action = action;
    request.channel = channel;
    submit(std::move(request));
  }

  // ---- requests

  bool isWhitelisted(const Request& request) {
    if (request.pid <= 0 || (request.action & KAUTH_VNODE_EXECUTE)) return false;
    auto it = whitelist_.find(request.pid);
    if (it == whitelist_.end()) return false;
    if (processStartTime(request.pid) == it->second) return true;
    whitelist_.erase(it);  // another process has that pid now
    return false;
  }

  bool anyChannel() const {
    for (const auto& channel : channels_)
      if (channel) return true;
    return false;
  }

  void submit(Request request) {
    say("queued " + std::to_string(request.id));
    if (request.file && isWhitelisted(request)) return settle(request.id, "allowed", "whitelisted");
    const bool reachable =
        request.channel < 0 ? anyChannel() : request.channel < kChannelCount && channels_[request.channel];
    if (!reachable) return settle(request.id, "allowed", "unoffered");
    if (request.channel < 0)
      waitingAny_.push_back(std::move(request));
    else
      waitingFor_[request.channel].push_back(std::move(request));
    deliver();
  }

  void settle(std::uint64_t id, const std::string& outcome, const std::string& why = {}) {
    answered_.insert(id);
    say(outcome + " " + std::to_string(id) + (why.empty() ? "" : " " + why));
  }

  // Offers waiting requests to free channels, a channel's own first.
  void deliver() {
    for (int n = 0; n < kChannelCount; ++n) {
      auto& channel = channels_[n];
      if (!channel || channel->outstanding) continue;
      auto& own = waitingFor_[n];
      auto& queue = own.empty() ? waitingAny_ : own;
      if (queue.empty()) continue;
      Request request = std::move(queue.front());
      queue.pop_front();
      Packet packet;
      packet.type = PacketType::Request;
      packet.id = request.id;
      packet.body = std::move(request.bytes);
      packet.fd = std::move(request.file);
      channel->outstanding = request.id;
      say("offered " + std::to_string(request.id) + " " + std::to_string(n));
      // A peer that is gone is noticed as the end of its connection.
      device::sendPacket(channel->fd.get(), packet);
    }
  }

  // ---- control

  void acceptControl() {
    UniqueFd fd(::accept4(control_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) return;
    const auto peer = ipc::peerCredentials(fd.get());
    ControlClient client;
    client.pid = peer ? peer->pid : 0;
    client.fd = std::move(fd);
    say("control open " + std::to_string(client.pid));
    const int key = client.fd.get();
    controls_.emplace(key, std::move(client));
  }

  void serveControl(int fd) {
    auto found = controls_.find(fd);
    if (found == controls_.end()) return;
    auto& client = found->second;
    auto packet = device::receivePacket(fd, std::chrono::milliseconds(0));
    if (!packet) {
      if (errno == EPROTO || errno == ETIMEDOUT || errno == EAGAIN) return;
      const pid_t pid = client.pid;
      const bool wasRegistered = client.registered;
      controls_.erase(fd);
      say("control closed " + std::to_string(pid));
      if (wasRegistered && !isRegistered(pid)) {
        say("unregistered " + std::to_string(pid));
        for (int n = 0; n < kChannelCount; ++n)
          if (channels_[n] && channels_[n]->pid == pid) closeChannel(n);
      }
      return;
    }
    if (packet->type != PacketType::Register) return;
    Packet answer;
    answer.type = PacketType::RegisterResult;
    if (refusals_ > 0 || (key_ && packet->body != *key_)) {
      if (refusals_ > 0) --refusals_;
      answer.value = EPERM;
      say("refused " + std::to_string(client.pid) + " key");
    } else {
      if (!client.registered) say("registered " + std::to_string(client.pid));
      client.registered = true;
    }
    device::sendPacket(fd, answer);
  }

  bool isRegistered(pid_t pid) const {
    for (const auto& [fd, client] : controls_)
      if (client.pid == pid && client.registered) return true;
    return false;
  }

  // ---- channels

  void acceptChannel(int n) {
    UniqueFd fd(::accept4(channelListeners_[n].get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) return;
    const auto peer = ipc::peerCredentials(fd.get());
    const pid_t pid = peer ? peer->pid : 0;
    Packet hello;
    hello.type = PacketType::Hello;
    if (!isRegistered(pid))
      hello.value = EPERM;
    else if (channels_[n])
      hello.value = EBUSY;
    device::sendPacket(fd.get(), hello);
    if (hello.value != 0) {
      say("refused " + std::to_string(n) + " " + std::to_string(pid) + " " + errnoName(hello.value));
      return;
    }
    channels_[n] = ChannelClient{std::move(fd), pid, std::nullopt};
    say("open " + std::to_string(n) + " " + std::to_string(pid));
    deliver();
  }

  void serveChannel(int n) {
    if (!channels_[n]) return;  // closed earlier in this round
    auto packet = device::receivePacket(channels_[n]->fd.get(), std::chrono::milliseconds(0));
    if (!packet) {
      if (errno == EPROTO || errno == ETIMEDOUT || errno == EAGAIN) return;
      closeChannel(n);
      return;
    }
    auto& channel = *channels_[n];
    switch (packet->type) {
      case PacketType::Allow:
      case PacketType::Deny: {
        const std::string verb = packet->type == PacketType::Allow ? "allow" : "deny";
        const auto id = packet->id;
        if (id == 0) {
          say("violation stray " + verb);
        } else if (answered_.count(id)) {
          say("violation second " + verb + " " + std::to_string(id));
        } else if (channel.outstanding != id) {
          say("violation stray " + verb + " " + std::to_string(id));
        } else {
          channel.outstanding.reset();
          settle(id, verb == "allow" ? "allowed" : "denied");
          deliver();
        }
        break;
      }
      case PacketType::Whitelist:
        if (auto start = processStartTime(packet->value)) {
          whitelist_[packet->value] = *start;
          say("whitelisted " + std::to_string(packet->value));
        } else {
          say("error no process " + std::to_string(packet->value));
        }
        break;
      case PacketType::Unwhitelist:
        whitelist_.erase(packet->value);
        say("unwhitelisted " + std::to_string(packet->value));
        break;
      default:
        break;
    }
  }

  // The kernel extension lets the channel's held request pass; with no
  // channel left, every waiting request passes too.
  void closeChannel(int n) {
    if (n < 0 || n >= kChannelCount || !channels_[n]) return say("error no channel " + std::to_string(n));
    if (auto id = channels_[n]->outstanding) settle(*id, "allowed", "closed");
    channels_[n].reset();
    say("closed " + std::to_string(n));
    for (auto& request : waitingFor_[n]) settle(request.id, "allowed", "unoffered");
    waitingFor_[n].clear();
    if (!anyChannel()) {
      for (auto& request : waitingAny_) settle(request.id, "allowed", "unoffered");
      waitingAny_.clear();
    }
    deliver();
  }

  const std::optional<std::vector<std::uint8_t>> key_;
  int refusals_;
  UniqueFd control_;
  std::array<UniqueFd, kChannelCount> channelListeners_;
  std::map<int, ControlClient> controls_;
  std::array<std::optional<ChannelClient>, kChannelCount> channels_;
  std::deque<Request> waitingAny_;
  std::array<std::deque<Request>, kChannelCount> waitingFor_;
  std::map<pid_t, std::uint64_t> whitelist_;
  std::set<std::uint64_t> answered_;
  std::uint64_t nextId_ = 1;
  HeldFileFacts facts_;
  std::string input_;
  bool done_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  std::optional<std::vector<std::uint8_t>> key;
  int refusals = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--key" && i + 1 < argc) {
      key = hexDecode(argv[++i]);
      if (!key) {
        std::cerr << "--key takes hexadecimal digits" << std::endl;
        return 2;
      }
    } else if (arg == "--refuse-keys" && i + 1 < argc) {
      refusals = std::atoi(argv[++i]);
    }
  }
  Simulator simulator(std::move(key), refusals);
  if (!simulator.listen()) {
    std::cerr << "cannot listen at " << device::controlSocketPath() << ": " << std::strerror(errno)
              << std::endl;
    return 2;
  }
  simulator.run();
  return 0;
}
