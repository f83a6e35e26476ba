// A test peer: the system network state of a network namespace of its own.
// It takes commands on standard input and answers on standard output:
//   ip ARGS...     runs `ip` in the namespace: "ok" or "failed <error text>"
//   watch KEY...   watches those keys: "changed KEY..." lines follow each change
//   show           one line per interface, "if NAME TYPE MAC v4=A,B v6=C",
//                  then "primary NAME" (empty without one) and "end"
// It starts with "ready", or "unavailable <reason>" where namespaces cannot be
// made (no privilege), and ends at end of input or "quit".

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/network/NetworkState.h"
#include "platform/runloop/RunLoop.h"
#include "platform/system/Spawn.h"
#include "testing/standin/CommandInput.h"

namespace {

std::string enterNamespace() {
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("private mounts: ") + std::strerror(errno);
  // /sys shows the links of the namespace that mounted it.
  if (::mount("sysfs", "/sys", "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
    return std::string("sysfs: ") + std::strerror(errno);
  return {};
}

std::string ipProgram() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return {};
}

std::string joined(const platform::Value* entry) {
  std::string out;
  const platform::Value* addresses =
      entry && entry->asDictionary() ? entry->asDictionary()->find(platform::kNetPropAddresses) : nullptr;
  if (!addresses || !addresses->asArray()) return out;
  for (const auto& address : *addresses->asArray()) {
    if (!out.empty()) out += ",";
    out += address.stringValue();
  }
  return out;
}

void show(const platform::NetworkState& state) {
  for (const auto& interface : state.copyAllInterfaces()) {
    const auto v4 = state.copyValue(platform::networkInterfaceIPv4Key(interface.bsdName));
    const auto v6 = state.copyValue(platform::networkInterfaceIPv6Key(interface.bsdName));
    std::cout << "if " << interface.bsdName << " " << (interface.type.empty() ? "-" : interface.type) << " "
              << (interface.hardwareAddress.empty() ? "-" : interface.hardwareAddress)
              << " v4=" << joined(v4 ? &*v4 : nullptr) << " v6=" << joined(v6 ? &*v6 : nullptr) << "\n";
  }
  std::string primary;
  if (const auto global = state.copyValue(platform::networkGlobalIPv4Key());
      global && global->asDictionary()) {
    if (const auto* name = global->asDictionary()->find(platform::kNetPropPrimaryInterface))
      primary = name->stringValue();
  }
  std::cout << "primary " << primary << "\nend" << std::endl;
}

}  // namespace

int main() {
  if (const std::string refusal = enterNamespace(); !refusal.empty()) {
    std::cout << "unavailable " << refusal << std::endl;
    return 0;
  }
  const std::string ip = ipProgram();
  platform::RunLoop& loop = platform::RunLoop::main();
  auto state = platform::makeSystemNetworkState();
  platform::NetworkStateWatch watch;

  auto handle = [&](const std::string& line) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    std::vector<std::string> arguments;
    for (std::string word; words >> word;) arguments.push_back(word);
    if (command == "quit") {
      loop.stop();
    } else if (command == "ip") {
      const auto result = ip.empty() ? platform::CommandResult{} : platform::runCommand(ip, arguments);
      if (result.status.success()) {
        std::cout << "ok" << std::endl;
      } else {
        std::string error = ip.empty() ? "no ip program" : result.standardError;
        std::replace(error.begin(), error.end(), '\n', ' ');
        std::cout << "failed " << error << std::endl;
      }
    } else if (command == "watch") {
      watch = state->watch(arguments, loop, [](const std::vector<std::string>& keys) {
        std::cout << "changed";
        for (const auto& key : keys) std::cout << " " << key;
        std::cout << std::endl;
      });
      std::cout << "watching" << std::endl;
    } else if (command == "show") {
      show(*state);
    }
  };

  testkit::CommandInput input(loop, handle, [&] { loop.stop(); });
  std::cout << "ready" << std::endl;
  loop.run();
  return 0;
}
