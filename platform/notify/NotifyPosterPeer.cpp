// Posts one distributed notification, as another user when asked, for tests
// of observers that care who posted.
//
//   notify_poster_peer [--uid N] [--size N] NAME [OBJECT] [KEY=VALUE...]
//
// --uid N   becomes user (and group) N before posting (needs root)
// --size N  adds "padding" of N bytes to the user information, so the post
//           goes over a stream connection when N is large
// Prints "posted" (or "failed <reason>") and stays until its standard input
// ends, so a post sent in the background can arrive.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/notify/DistributedNotificationCenter.h"

int main(int argc, char** argv) {
  std::string name, object;
  platform::Dictionary info;
  bool named = false, objected = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--uid" && i + 1 < argc) {
      const auto uid = static_cast<uid_t>(std::strtoul(argv[++i], nullptr, 10));
      if (::setgid(uid) != 0 || ::setuid(uid) != 0) {
        std::cout << "failed setuid" << std::endl;
        return 1;
      }
    } else if (arg == "--size" && i + 1 < argc) {
      info.set("padding", platform::Value(platform::Data(std::strtoul(argv[++i], nullptr, 10), 0x5a)));
    } else if (const auto eq = arg.find('='); named && eq != std::string::npos) {
      info.set(arg.substr(0, eq), platform::Value(arg.substr(eq + 1)));
    } else if (!named) {
      name = arg;
      named = true;
    } else if (!objected) {
      object = arg;
      objected = true;
    }
  }
  if (!named) {
    std::cout << "failed no name" << std::endl;
    return 2;
  }
  const bool sent =
      platform::DistributedNotificationCenter::shared().post(name, object, platform::Value(std::move(info)));
  std::cout << (sent ? "posted" : "failed post") << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
