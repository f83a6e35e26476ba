// A settings client running as another user, for the tests of what an
// ordinary user's process may read and write.
//
//   settings_caller_tool UID
//
// Drops to UID (group too), prints "ready", then takes commands, one a line,
// SERVICE being a domain's registered name. Each answers one line: "exception
// NAME" when the call was refused, else what it gave.
//   get SERVICE KEY        objectForKey: "null" or "value TEXT"
//   string SERVICE KEY     stringForKey, answered the same way
//   keys SERVICE           dictionaryRepresentation: "keys K K ..."
//   set SERVICE KEY TEXT   setObject of a text (one-way): "sent"
//   bool SERVICE KEY 0|1   setBool (one-way): "sent"
//   remove SERVICE KEY     removeObjectForKey (one-way): "sent"
//   restore SERVICE KEY    restoreDefaultsForKeys (one-way): "sent"
//   blob SERVICE KEY       persistedBlobForKey: "null" or "value TEXT"
//   putblob SERVICE KEY T  persistBlob: "stored" or "refused"
//   dropblob SERVICE KEY   deletePersistedBlobForKey (one-way): "sent"
//   blobkeys SERVICE       persistedBlobKeys: "keys K K ..."
//   connect SERVICE N      N connections that send their handshake and
//                          nothing more: "kept K", those the daemon left open
//                          a moment later (they stay until quit)
//   halfframes SERVICE N MIB
//                          N connections, each after its handshake sending
//                          MIB MiB of a frame of 60 MiB: "closed C",
//                          those the daemon closed
//   idle SERVICE           one connection after its handshake, silent:
//                          "closed" when the daemon closes it within a
//                          minute, else "open"
//   lock PATH              opens the file and takes its flock without
//                          waiting: "locked" (kept until quit) or "refused"
//   quit
// A one-way call is followed by a two-way one, so that "sent" means the
// daemon has served it.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <vector>

#include "foundation/distobj/PeerAuthentication.h"
#include "foundation/settingsclient/QAVGlobalSettingsClient.h"
#include "platform/codec/Endian.h"
#include "platform/codec/UniqueFd.h"
#include "platform/ipc/Frame.h"
#include "platform/ipc/RegisteredName.h"
#include "platform/ipc/UnixSocket.h"

using platform::Value;

namespace {

void say(const std::string& line) { std::cout << line << std::endl; }

// A raw connection to a domain that has sent its handshake.
platform::UniqueFd handshaken(const std::string& service) {
  const auto path = platform::ipc::registeredNamePath(service);
  if (!path) return {};
  platform::UniqueFd fd = platform::ipc::connectStream(*path);
  if (!fd) return {};
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  platform::ipc::Frame hello;
  hello.kind = platform::ipc::Frame::Kind::Handshake;
  hello.payload = systemProfileData();
  const std::vector<std::uint8_t> bytes = platform::ipc::encodeFrame(hello);
  if (::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<long>(bytes.size())) return {};
  return fd;
}

bool sendAll(int fd, const std::vector<std::uint8_t>& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const long n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Which of the connections the daemon has closed by `deadline` (their
// replies, such as the handshake's, are read and passed over).
std::vector<bool> closedBy(const std::vector<platform::UniqueFd>& fds,
                           std::chrono::steady_clock::time_point deadline) {
  std::vector<bool> closed(fds.size(), false);
  for (;;) {
    std::vector<pollfd> watched;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (!closed[i] && fds[i]) watched.push_back({fds[i].get(), POLLIN, 0});
      if (!fds[i]) closed[i] = true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (watched.empty() || left.count() <= 0) return closed;
    if (::poll(watched.data(), watched.size(), static_cast<int>(left.count())) <= 0) continue;
    for (const pollfd& p : watched) {
      if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const long n = ::recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) continue;
      for (std::size_t i = 0; i < fds.size(); ++i)
        if (fds[i].get() == p.fd) closed[i] = true;
    }
  }
}

std::size_t count(const std::vector<bool>& flags, bool value) {
  return static_cast<std::size_t>(std::count(flags.begin(), flags.end(), value));
}

std::string describe(const Value& value) {
  if (value.isNull()) return "null";
  if (const platform::Data* bytes = value.asData()) return "value " + std::string(bytes->begin(), bytes->end());
  return "value " + value.stringValue();
}

std::string keysOf(const Value& value) {
  std::string answer = "keys";
  if (const platform::Dictionary* entries = value.asDictionary()) {
    for (const auto& [key, entry] : *entries) answer += " " + key;
  } else if (const platform::Array* list = value.asArray()) {
    for (const Value& key : *list) answer += " " + key.stringValue();
  }
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: settings_caller_tool UID\n";
    return 2;
  }
  const auto uid = static_cast<uid_t>(std::stoul(argv[1]));
  if (::setgid(uid) != 0 || ::setuid(uid) != 0) {
    say("cannot-drop");
    return 2;
  }
  std::map<std::string, std::unique_ptr<QAVGlobalSettingsClient>> clients;
  std::vector<platform::UniqueFd> held;
  const Value sender("com.quarix.test.caller");
  say("ready");
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string command, service, key, text;
    words >> command >> service >> key;
    std::getline(words >> std::ws, text);
    if (command == "quit") break;
    if (command == "connect" || command == "halfframes" || command == "idle") {
      using namespace std::chrono;
      const std::size_t n = command == "idle" ? 1 : std::stoul(key);
      std::vector<platform::UniqueFd> fds;
      for (std::size_t i = 0; i < n; ++i) {
        fds.push_back(handshaken(service));
        if (command != "halfframes" || !fds.back()) continue;
        // A header promising more than follows.
        std::vector<std::uint8_t> begun(std::stoul(text) << 20, 0);
        platform::storeBigEndian(begun.data(), 60u << 20, 4);
        begun[4] = static_cast<std::uint8_t>(platform::ipc::Frame::Kind::Call);
        if (!sendAll(fds.back().get(), begun)) fds.back().reset();
      }
      const auto window = command == "idle" ? seconds(60) : seconds(3);
      const std::vector<bool> closed = closedBy(fds, steady_clock::now() + window);
      if (command == "connect") say("kept " + std::to_string(count(closed, false)));
      if (command == "halfframes") say("closed " + std::to_string(count(closed, true)));
      if (command == "idle") say(closed[0] ? "closed" : "open");
      for (std::size_t i = 0; i < fds.size(); ++i)
        if (!closed[i]) held.push_back(std::move(fds[i]));
      continue;
    }
    if (command == "lock") {
      platform::UniqueFd fd(::open(service.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      const bool locked = fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
      if (locked) held.push_back(std::move(fd));
      say(locked ? "locked" : "refused");
      continue;
    }
    auto& client = clients[service];
    if (!client) client = std::make_unique<QAVGlobalSettingsClient>(service);
    client->setRecentException(std::nullopt);
    std::string answer;
    bool oneWay = false;
    if (command == "get") {
      answer = describe(client->objectForKey(key));
    } else if (command == "string") {
      answer = describe(client->stringForKey(key));
    } else if (command == "keys") {
      answer = keysOf(client->dictionaryRepresentation());
    } else if (command == "set") {
      client->setObject(Value(text), key, sender);
      oneWay = true;
    } else if (command == "bool") {
      client->setBool(text == "1", key, sender);
      oneWay = true;
    } else if (command == "remove") {
      client->removeObjectForKey(key, sender);
      oneWay = true;
    } else if (command == "restore") {
      client->restoreDefaultsForKeys(Value(platform::Array{Value(key)}), sender);
      oneWay = true;
    } else if (command == "blob") {
      answer = describe(client->persistedBlobForKey(key));
    } else if (command == "putblob") {
      answer = client->persistBlob(Value(platform::Data(text.begin(), text.end())), key, sender) ? "stored"
                                                                                                 : "refused";
    } else if (command == "dropblob") {
      client->deletePersistedBlobForKey(key);
      oneWay = true;
    } else if (command == "blobkeys") {
      answer = keysOf(client->persistedBlobKeys());
    } else {
      say("unknown " + command);
      continue;
    }
    if (oneWay) {
      client->isDefault("AutoLaunch");
      answer = "sent";
    }
    if (auto refused = client->recentException()) answer = "exception " + refused->name();
    say(answer);
  }
  return 0;
}
