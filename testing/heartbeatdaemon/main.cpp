// The outside heartbeat daemon's stand-in: what it stores in the heartbeat
// domain, through a settings client, as the heartbeat daemon does.
//
//   quarix_heartbeat_daemon
//
// Standard output: "ready", then one answer per command. Standard input, one
// command a line:
//   count N         stores the request count 1, 2, ... N, each as a new
//                   absolute value, and reads it back after each store;
//                   answers "reset I" for every store that read back 0 (a
//                   report restarted the count in between), then "counted N"
//   lastrequest T   stores the text T as the last request's time ("stored")
//   health JSON     stores the JSON object as the health record ("stored")
//   quit
// Values are stored without a sender, as the daemon's own bookkeeping.

#include <iostream>
#include <sstream>
#include <string>

#include "foundation/settingsclient/QAVGlobalSettingsClient.h"
#include "platform/json/Json.h"
#include "testing/standin/StandInOutput.h"

namespace {

using testkit::say;

}  // namespace

int main() {
  auto client = QAVGlobalSettingsClient::heartbeatSettingsClientWithDelegate(nullptr);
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
    } else {
      say("unknown " + line);
    }
  }
  return 0;
}
