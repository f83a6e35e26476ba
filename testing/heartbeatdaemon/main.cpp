// The outside heartbeat daemon's stand-in: what it stores in the heartbeat
// domain, through a settings client, as the heartbeat daemon does.
//
//   quarix_heartbeat_daemon [--c3-service]
//
// With --c3-service it also publishes the command-and-control event details
// service "com.quarix.hbt.c3eventdetails.servicename" through the service
// manager (`eventsForTicket:withReply:` answers a ticket's events, nil when
// unknown or expired) and says "serving" once it is started.
//
// Standard output: "ready", then one answer per command. Standard input, one
// command a line:
//   count N         stores the request count 1, 2, ... N, each as a new
//                   absolute value, and reads it back after each store;
//                   answers "reset I" for every store that read back 0 (a
//                   report restarted the count in between), then "counted N"
//   lastrequest T   stores the text T as the last request's time ("stored")
//   health JSON     stores the JSON object as the health record ("stored")
//   c3events T JSON keeps the JSON array of events under ticket T ("kept")
//   c3expire T      forgets ticket T, which then answers nil ("expired")
//   c3ticket T      posts the ticket notification for T ("posted")
//   quit
// Values are stored without a sender, as the daemon's own bookkeeping.

#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "foundation/settingsclient/QAVGlobalSettingsClient.h"
#include "foundation/xpc/QMEXPCServiceHelper.h"
#include "platform/core/Mutex.h"
#include "platform/json/Json.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "testing/standin/StandInOutput.h"

namespace {

using testkit::say;

constexpr const char* kC3ServiceName = "com.quarix.hbt.c3eventdetails.servicename";
constexpr const char* kC3Selector = "eventsForTicket:withReply:";

// The tickets' events; commands write them, the service's connections read them.
class C3EventDetails : public platform::xpc::ExportedObject {
 public:
  void keep(const std::string& ticket, platform::Value events) QX_EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    tickets_[ticket] = std::move(events);
  }
  void expire(const std::string& ticket) QX_EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    tickets_.erase(ticket);
  }
  void invoke(platform::xpc::Invocation invocation, platform::xpc::Reply reply) override QX_EXCLUDES(mutex_) {
    if (invocation.selector != kC3Selector || !reply.expectsReply()) return;
    platform::Value events;
    {
      platform::MutexLock lock(mutex_);
      auto it = tickets_.find(invocation.message.at(0).stringValue());
      if (it != tickets_.end()) events = it->second;
    }
    reply.send({events});
  }

 private:
  platform::Mutex mutex_;
  std::map<std::string, platform::Value> tickets_ QX_GUARDED_BY(mutex_);
};

}  // namespace

int main(int argc, char** argv) {
  auto client = QAVGlobalSettingsClient::heartbeatSettingsClientWithDelegate(nullptr);
  auto details = std::make_shared<C3EventDetails>();
  std::shared_ptr<foundation::QMEXPCServiceHelper> helper;
  if (argc > 1 && std::string(argv[1]) == "--c3-service") {
    helper = foundation::QMEXPCServiceHelper::sharedHelper();
    helper->setRetryDelay(1);
    helper->startServiceWithHandlerObject(
        kC3ServiceName, details,
        platform::xpc::Interface::withProtocol("QMEC3EventDetailsProtocol", {kC3Selector}));
    helper->taskQueue().sync([] {});
  }
  say("ready");
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "quit") break;
    if (command == "count") {
      long count = 0;
      words >> count;
      for (long i = 1; i <= count; ++i) {
        client->setInteger(i, "HeartbeatHealthXPCRequestCount", platform::Value());
        if (client->integerForKey("HeartbeatHealthXPCRequestCount") == 0) say("reset " + std::to_string(i));
      }
      say("counted " + std::to_string(count));
    } else if (command == "lastrequest") {
      std::string text;
      std::getline(words >> std::ws, text);
      client->setObject(platform::Value(text), "HeartbeatHealthXPCLastRequestTime", platform::Value());
      say("stored");
    } else if (command == "health") {
      std::string json;
      std::getline(words >> std::ws, json);
      auto value = platform::json::fromJsonText(json);
      if (!value || !value->isDictionary()) {
        say("bad health");
        continue;
      }
      client->setObject(*value, "HeartbeatHealth", platform::Value());
      say("stored");
    } else if (command == "c3events") {
      std::string ticket, json;
      words >> ticket;
      std::getline(words >> std::ws, json);
      auto events = platform::json::fromJsonText(json);
      if (ticket.empty() || !events || !events->isArray()) {
        say("bad c3events");
        continue;
      }
      details->keep(ticket, *events);
      say("kept");
    } else if (command == "c3expire") {
      std::string ticket;
      words >> ticket;
      details->expire(ticket);
      say("expired");
    } else if (command == "c3ticket") {
      std::string ticket;
      words >> ticket;
      platform::DistributedNotificationCenter::shared().post(
          "com.quarix.hbt.notification.ticket", "com.quarix.hbt.notification.sender",
          platform::Value(platform::Dictionary{{"com.quarix.hbt.notification.ticket", platform::Value(ticket)}}));
      say("posted");
    } else {
      say("unknown " + line);
    }
  }
  if (helper) {
    helper->stopService(kC3ServiceName);
    helper->taskQueue().sync([] {});
  }
  return 0;
}
