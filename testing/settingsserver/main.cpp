// Settings-server stand-in: serves QAVGlobalSettingsProtocol from memory for
// the preference domains, announces each with its start notification, and
// takes a few commands on standard input so tests can drive it.
//
//   quarix-settings-server [--domains all|NAME[,NAME...]] [--delay SELECTOR=SECONDS]...
//                          [--wrong-server-token] [--no-announce]
//
// It also serves the daemon's status object "com.quarix.service.configd.status"
// (isServerUp) and posts "com.quarix.notification.configd.didstart" after the
// domains ("...willshutdown" when it ends normally).
//
// Standard output: "unavailable NAME" for each name another server holds,
// "ready" once every domain is published; "observing NAME" after an observe
// command and "notified NAME OBJECT" for each notification it then receives.
// Standard input, one command a line: "post NAME [OBJECT]", "observe NAME
// [OBJECT]", "quit". End of input or SIGTERM ends the server.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/distobj/QAVConnectionAuthenticator.h"
#include "foundation/settingsclient/QAVGlobalSettingsClient.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/runloop/RunLoop.h"
#include "testing/settingsserver/MemorySettingsDomain.h"
#include "testing/standin/CommandInput.h"
#include "testing/standin/StandInOutput.h"

namespace {

struct Options {
  std::vector<std::string> domains;
  std::vector<std::pair<std::string, double>> delays;
  bool wrongServerToken = false;
  bool announce = true;
};

using testkit::say;

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--domains" && i + 1 < argc) {
      std::stringstream list(argv[++i]);
      for (std::string name; std::getline(list, name, ',');)
        if (!name.empty() && name != "all") options.domains.push_back(name);
    } else if (arg == "--delay" && i + 1 < argc) {
      const std::string delay = argv[++i];
      const auto eq = delay.find('=');
      if (eq != std::string::npos)
        options.delays.emplace_back(delay.substr(0, eq), std::stod(delay.substr(eq + 1)));
    } else if (arg == "--wrong-server-token") {
      options.wrongServerToken = true;
    } else if (arg == "--no-announce") {
      options.announce = false;
    }
  }
  if (options.domains.empty())
    for (const auto& domain : kQAVSettingsDomains) options.domains.push_back(domain.registeredName);
  return options;
}

const char* startNotificationOf(const std::string& name) {
  for (const auto& domain : kQAVSettingsDomains)
    if (name == domain.registeredName) return domain.startNotification;
  return nullptr;
}

struct Published {
  std::unique_ptr<settingsserver::MemorySettingsDomain> domain;
  std::unique_ptr<platform::ipc::Server> server;
};

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const Options options = parse(argc, argv);
  auto& loop = platform::RunLoop::main();
  auto& notifications = platform::DistributedNotificationCenter::shared();

  QAVConnectionAuthenticator authenticator;
  std::vector<Published> published;
  for (const auto& name : options.domains) {
    Published entry;
    entry.domain = std::make_unique<settingsserver::MemorySettingsDomain>(name);
    auto table = makeGlobalSettingsSelectorTable(*entry.domain);
    for (const auto& [selector, seconds] : options.delays) {
      const auto* original = table.find(selector);
      if (!original) continue;
      table.add(selector, [inner = *original, seconds = seconds](const auto& args, const auto& context) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        return inner(args, context);
      });
    }
    platform::ipc::ServerOptions serverOptions;
    serverOptions.authentication = authenticator.authentication();
    if (options.wrongServerToken) serverOptions.authentication.ownData = platform::Data(16, 0x42);
    entry.server = std::make_unique<platform::ipc::Server>(loop, std::move(table), std::move(serverOptions));
    if (!entry.server->registerName(name)) {
      say("unavailable " + name);
      continue;
    }
    if (options.announce)
      if (const char* started = startNotificationOf(name)) notifications.post(started);
    published.push_back(std::move(entry));
  }

  // The configuration daemon's status service and its start and shutdown
  // notifications, for clients that wait for the whole daemon.
  platform::ipc::SelectorTable statusTable;
  statusTable.add("isServerUp", [](const auto&, const auto&) { return platform::Value(true); });
  platform::ipc::ServerOptions statusOptions;
  statusOptions.authentication = authenticator.authentication();
  platform::ipc::Server status(loop, std::move(statusTable), std::move(statusOptions));
  if (!status.registerName("com.quarix.service.configd.status"))
    say("unavailable com.quarix.service.configd.status");
  if (options.announce) notifications.post("com.quarix.notification.configd.didstart");

  std::vector<platform::ObserverToken> observers;
  testkit::CommandInput input(
      loop,
      [&](const std::string& text) {
        std::stringstream line(text);
        std::string command, name, object;
        line >> command >> name;
        const bool hasObject = static_cast<bool>(line >> object);
        if (command == "quit") {
          loop.stop();
        } else if (command == "post" && !name.empty()) {
          platform::Dictionary info{{"pid", platform::Value(static_cast<std::int64_t>(::getpid()))}};
          notifications.post(name, object, platform::Value(std::move(info)));
        } else if (command == "observe" && !name.empty()) {
          platform::NotificationFilter filter(name);
          if (hasObject) filter.object = object;
          observers.push_back(notifications.addObserver(
              filter, [](const platform::Notification& n) { say("notified " + n.name + " " + n.object); },
              &loop));
          say("observing " + name);
        }
      },
      [&] { loop.stop(); });
  auto terminate = loop.watchSignal(SIGTERM, [&](int) { loop.stop(); });

  say("ready");
  loop.run();
  observers.clear();
  if (options.announce) notifications.post("com.quarix.notification.configd.willshutdown");
  return 0;
}
