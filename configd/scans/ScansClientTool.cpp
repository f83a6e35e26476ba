// A client of the scans domain running as another user, for the tests of
// who may write which scan record.
//
//   scans_client_tool UID
//
// Drops to UID (group too), prints "ready", then takes commands, one a line,
// each sent with the sender "com.quarix.test.client" and answered "sent":
//   scan ID OWNER             the "Scan" command with a definition owned by OWNER
//   record ID OWNER DATAOWNER a record stored directly under ID
//   bool KEY                  setBool YES
//   text KEY TEXT             setObject of a text
//   remove ID                 "RemoveScanWithIdentifier"
//   removeowner OWNER         "RemoveScanWithOwner" with the owner as text
//   removekey KEY             removeObjectForKey
//   defaults ID OWNER         registerDefaults with a record owned by OWNER under ID,
//                             then objectForKey of ID (which stores a default)
//   list OWNER                answered "records ID ID ..." (arrayForKey of OWNER)
//   quit

#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string>

#include "configd/scans/ScanRecord.h"
#include "foundation/settingsclient/QAVGlobalSettingsClient.h"

using platform::Value;

namespace {

void say(const std::string& line) { std::cout << line << std::endl; }

Value archiveOf(const std::string& identifier, uint32_t owner) {
  auto scan = foundation::ScanObject::make();
  scan->setScanIdentifier(identifier);
  scan->setScanOwnerUID(owner);
  return Value(*foundation::scanObjectArchive(*scan));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: scans_client_tool UID\n";
    return 2;
  }
  const auto uid = static_cast<uid_t>(std::stoul(argv[1]));
  if (::setgid(uid) != 0 || ::setuid(uid) != 0) {
    say("cannot-drop");
    return 2;
  }
  QAVGlobalSettingsClient scans("com.quarix.ScansPreferences");
  const Value sender("com.quarix.test.client");
  say("ready");
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string command, first, second, third;
    words >> command >> first >> second >> third;
    if (command == "quit") break;
    if (command == "scan") {
      scans.setObject(archiveOf(first, static_cast<uint32_t>(std::stoul(second))), "Scan", sender);
    } else if (command == "record") {
      platform::Dictionary record{
          {configd::scans::kScanOwnerKey, Value(std::stoull(second))},
          {configd::scans::kScanDataKey, archiveOf(first, static_cast<uint32_t>(std::stoul(third)))}};
      scans.setObject(Value(std::move(record)), first, sender);
    } else if (command == "bool") {
      scans.setBool(true, first, sender);
    } else if (command == "text") {
      scans.setObject(Value(second), first, sender);
    } else if (command == "remove") {
      scans.setObject(Value(first), "RemoveScanWithIdentifier", sender);
    } else if (command == "removeowner") {
      scans.setObject(Value(first), "RemoveScanWithOwner", sender);
    } else if (command == "defaults") {
      const auto owner = static_cast<uint32_t>(std::stoul(second));
      platform::Dictionary record{{configd::scans::kScanOwnerKey, Value(std::uint64_t(owner))},
                                  {configd::scans::kScanDataKey, archiveOf(first, owner)}};
      scans.registerDefaults(Value(platform::Dictionary{{first, Value(std::move(record))}}));
      scans.objectForKey(first);
    } else if (command == "removekey") {
      scans.removeObjectForKey(first, sender);
    } else if (command == "list") {
      std::string answer = "records";
      const Value records = scans.arrayForKey(first);
      if (const platform::Array* list = records.asArray()) {
        for (const Value& record : *list) {
          const Value* data = record.find(configd::scans::kScanDataKey);
          auto scan = data ? configd::scans::scanObjectOfValue(*data) : nullptr;
          answer += " " + (scan && scan->scanIdentifier() ? *scan->scanIdentifier() : std::string("?"));
        }
      }
      say(scans.recentException() ? "failed" : answer);
      continue;
    } else {
      say("unknown " + command);
      continue;
    }
    say("sent");
  }
  return 0;
}
