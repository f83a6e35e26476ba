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
//   lock PATH              opens the file and takes its flock without
//                          waiting: "locked" (kept until quit) or "refused"
//   quit
// A one-way call is followed by a two-way one, so that "sent" means the
// daemon has served it.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <vector>

#include "foundation/settingsclient/QAVGlobalSettingsClient.h"
#include "platform/codec/UniqueFd.h"

using platform::Value;

namespace {

void say(const std::string& line) { std::cout << line << std::endl; }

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
