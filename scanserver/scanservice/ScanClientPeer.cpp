// A client of the scanner service in a process of its own, for the service's
// tests: connects through the XPC client helper and prints what it hears.
//
// Prints "connected" when the service answers (again after a reconnection)
// and "disconnected" when the connection is lost. Standard input, one
// command a line (<id> names the request in the answer):
//   ping                      prints "ping YES|NO"
//   configure <JSON object>   sends the configuration
//   scan <id> <path> [end]    sends the open file (with "end", its offset
//                             moved to the end first); prints
//                             "record <id> <JSON> offset <offset after the reply>"
//   content <id> <url> <text> prints "record <id> <JSON>"
//   accumulated <id>          prints "record <id> <JSON>"
//   abort                     abortCurrentScan
//   quit                      ends (so does the end of input)
// A failed call prints "error <id> <description>".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "foundation/xpc/QMEXPCClientHelper.h"
#include "platform/json/Json.h"
#include "scanserver/scanprotocol/QMEScanSessionProtocol.h"

namespace {

std::mutex outputMutex;
void say(const std::string& line) {
  std::lock_guard lock(outputMutex);
  std::cout << line << std::endl;
}

std::string json(const platform::Dictionary& record) {
  return platform::json::toJsonText(platform::Value(record));
}

}  // namespace

int main() {
  auto helper = foundation::QMEXPCClientHelper::create();
  helper->setRetryDelay(1);
  std::mutex proxyMutex;
  std::optional<platform::xpc::RemoteObjectProxy> current;
  helper->connectService(kScannerServiceName, scanSessionInterface(),
                         [&](const std::optional<platform::xpc::RemoteObjectProxy>& proxy) {
                           {
                             std::lock_guard lock(proxyMutex);
                             current = proxy;
                           }
                           say(proxy ? "connected" : "disconnected");
                         });
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string command, id;
    words >> command;
    if (command == "quit") break;
    std::optional<platform::xpc::RemoteObjectProxy> proxy;
    {
      std::lock_guard lock(proxyMutex);
      proxy = current;
    }
    if (!proxy) {
      say("error - not connected");
      continue;
    }
    // Failed calls are told by id; the session's replies come on the connection's queue.
    auto session =
        std::make_shared<QMEScanSessionRemote>(proxy->connection()->remoteObjectProxyWithErrorHandler(
            [line](const platform::xpc::Error& error) { say("error " + line + " " + error.description); }));
    if (command == "ping") {
      session->ping([](bool alive) { say(std::string("ping ") + (alive ? "YES" : "NO")); });
    } else if (command == "configure") {
      std::string text;
      std::getline(words, text);
      auto configuration = platform::json::fromJsonText(text);
      if (configuration && configuration->isDictionary())
        session->configure(configuration->dictionaryValue());
    } else if (command == "scan") {
      std::string path, where;
      words >> id >> path >> where;
      auto fd = std::make_shared<platform::UniqueFd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      struct stat status {};
      if (!*fd || ::fstat(fd->get(), &status) != 0) {
        say("error " + id + " cannot open " + path);
        continue;
      }
      if (where == "end") ::lseek(fd->get(), 0, SEEK_END);
      session->scanHandle(fd->get(), static_cast<uint64_t>(status.st_size), path,
                          [id, fd](platform::Dictionary record) {
                            const off_t offset = ::lseek(fd->get(), 0, SEEK_CUR);
                            say("record " + id + " " + json(record) + " offset " + std::to_string(offset));
                          });
    } else if (command == "content") {
      std::string url, text;
      words >> id >> url;
      std::getline(words, text);
      if (!text.empty() && text[0] == ' ') text.erase(0, 1);
      session->scanContent(platform::Data(text.begin(), text.end()), url,
                           [id](platform::Dictionary record) { say("record " + id + " " + json(record)); });
    } else if (command == "accumulated") {
      words >> id;
      session->accumulatedScanResults(
          [id](platform::Dictionary record) { say("record " + id + " " + json(record)); });
    } else if (command == "abort") {
      session->abortCurrentScan();
    }
  }
  helper->disconnectService(kScannerServiceName);
  return 0;
}
