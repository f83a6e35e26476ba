// The outside device-control daemon's stand-in: serves the ticket redemption
// of the user-interface server and announces batches of device events.
//
//   quarix_device_control
//
// Standard output: "ready", then one answer per command. It posts the start
// notification once it serves. Standard input, one command a line:
//   store TICKET JSON   keeps the JSON array of events under the ticket ("stored")
//   post TICKET         posts the event notification with the ticket ("posted")
//   late SECONDS        answers every later redemption that much later ("late")
//   start               posts the start notification again ("started")
//   quit
// Each redemption prints "redeem TICKET" when it is asked; an unknown ticket
// answers nil.

#include <csignal>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "foundation/distobj/QAVConnectionAuthenticator.h"
#include "platform/core/Mutex.h"
#include "platform/ipc/Server.h"
#include "platform/json/Json.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/runloop/RunLoop.h"
#include "testing/standin/CommandInput.h"
#include "testing/standin/StandInOutput.h"

namespace {

using testkit::say;

constexpr const char* kServerName = "com.quarix.devctrl.distantobject.requestserver";
constexpr const char* kStartNotification = "com.quarix.devctrl.notification.serverdidstart";
constexpr const char* kEventNotification = "com.quarix.devctrl.notification.event";
constexpr const char* kSender = "com.quarix.devctrl.notification.sender";
constexpr const char* kTicketKey = "com.quarix.devctrl.notification.ticket";

// Tickets and the answer delay: commands write them on the main loop, the
// server's handlers read them there too; the lock keeps that true if the
// server ever answers elsewhere.
struct Store {
  platform::Mutex mutex;
  std::map<std::string, platform::Value> events QX_GUARDED_BY(mutex);
  double lateSeconds QX_GUARDED_BY(mutex) = 0;
};

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  auto& loop = platform::RunLoop::main();
  auto& notifications = platform::DistributedNotificationCenter::shared();
  Store store;

  platform::ipc::SelectorTable table;
  table.add("eventsForTicket:", [&store](const std::vector<platform::Value>& arguments, const auto&) {
    const std::string ticket = arguments.empty() ? std::string() : arguments.front().stringValue();
    say("redeem " + ticket);
    double late = 0;
    platform::Value answer;
    {
      platform::MutexLock lock(store.mutex);
      late = store.lateSeconds;
      if (auto it = store.events.find(ticket); it != store.events.end()) answer = it->second;
    }
    if (late > 0) std::this_thread::sleep_for(std::chrono::duration<double>(late));
    return answer;
  });
  QAVConnectionAuthenticator authenticator;
  platform::ipc::ServerOptions options;
  options.authentication = authenticator.authentication();
  platform::ipc::Server server(loop, std::move(table), std::move(options));
  if (!server.registerName(kServerName)) {
    say("unavailable " + std::string(kServerName));
    return 1;
  }
  notifications.post(kStartNotification);

  testkit::CommandInput input(
      loop,
      [&](const std::string& text) {
        std::istringstream words(text);
        std::string command;
        words >> command;
        if (command == "quit") {
          loop.stop();
        } else if (command == "store") {
          std::string ticket, json;
          words >> ticket;
          std::getline(words >> std::ws, json);
          auto value = platform::json::fromJsonText(json);
          if (ticket.empty() || !value || !value->isArray()) {
            say("bad store");
            return;
          }
          platform::MutexLock lock(store.mutex);
          store.events[ticket] = *value;
          say("stored");
        } else if (command == "post") {
          std::string ticket;
          words >> ticket;
          notifications.post(kEventNotification, kSender,
                             platform::Value(platform::Dictionary{{kTicketKey, platform::Value(ticket)}}));
          say("posted");
        } else if (command == "late") {
          double seconds = 0;
          words >> seconds;
          platform::MutexLock lock(store.mutex);
          store.lateSeconds = seconds;
          say("late");
        } else if (command == "start") {
          notifications.post(kStartNotification);
          say("started");
        } else {
          say("unknown " + text);
        }
      },
      [&] { loop.stop(); });
  say("ready");
  loop.run();
  return 0;
}
