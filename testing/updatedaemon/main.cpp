// The update daemon's file writer, as a stand-in: what the update daemon
// writes into files the configuration daemon reads or shares.
//
//   quarix_update_daemon_writer
//
// Commands on standard input, one a line, each answered on standard output:
//   lastupdated          sets "LastUpdated" of /Library/Preferences/com.quarix.qau.plist to
//                        the date and time in the long styles ("wrote <value>"), as the update
//                        daemon does after an installation: under an exclusive flock of
//                        platform::privateLockPath("<file name>.lock"), read the file as a
//                        dictionary and, when that works, write it back whole with the entry
//                        set ("unreadable" otherwise)
//   loop N               the same N times in a row, the value followed by " #<i>" so that each
//                        differs ("looped <last value>")
//   warehouse TAG        writes /Library/Quarix Anti-Virus/qau.plist {"WarehouseTag": TAG}
//   customer TEXT        writes /Library/Caches/com.quarix.qau/CID/customer_ID.txt (TEXT and a
//                        line end)
//   customer-bytes HEX   writes that file with exactly these bytes (other encodings, no line end)
//   nocustomer           removes that file ("removed customer_ID.txt")
//   quit
// "ready" once it reads commands.

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/codec/Hex.h"
#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "platform/system/Calendar.h"
#include "testing/standin/StandInOutput.h"
#include "updated/cycle/LastUpdated.h"

namespace {

const char* kCustomerFile = "/Library/Caches/com.quarix.qau/CID/customer_ID.txt";

using testkit::say;

std::string longDateAndTime() { return platform::longStyleDateTime(std::time(nullptr)); }

void writeFile(const std::string& systemPath, const std::string& content) {
  const std::filesystem::path path = platform::systemPath(systemPath);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::trunc | std::ios::binary) << content;
}

}  // namespace

int main() {
  say("ready");
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "quit") break;
    if (command == "lastupdated") {
      const std::string value = longDateAndTime();
      say(refresh::cycle::writeLastUpdated(value) ? "wrote " + value : "unreadable");
    } else if (command == "loop") {
      int count = 0;
      words >> count;
      std::string value;
      bool written = true;
      for (int i = 1; i <= count && written; ++i) {
        value = longDateAndTime() + " #" + std::to_string(i);
        written = refresh::cycle::writeLastUpdated(value);
      }
      say(written ? "looped " + value : "unreadable");
    } else if (command == "warehouse") {
      std::string tag;
      words >> tag;
      platform::plist::write(platform::systemPath("/Library/Quarix Anti-Virus/qau.plist"),
                             platform::Value(platform::Dictionary{{"WarehouseTag", platform::Value(tag)}}),
                             platform::plist::Format::Xml);
      say("wrote qau.plist");
    } else if (command == "customer") {
      std::string text;
      std::getline(words >> std::ws, text);
      writeFile(kCustomerFile, text + "\n");
      say("wrote customer_ID.txt");
    } else if (command == "customer-bytes") {
      std::string hex;
      words >> hex;
      const auto bytes = platform::hexDecode(hex);
      if (!bytes) {
        say("unknown bytes " + hex);
        continue;
      }
      writeFile(kCustomerFile, std::string(bytes->begin(), bytes->end()));
      say("wrote customer_ID.txt");
    } else if (command == "nocustomer") {
      std::error_code ec;
      std::filesystem::remove(platform::systemPath(kCustomerFile), ec);
      say("removed customer_ID.txt");
    } else {
      say("unknown " + command);
    }
  }
  return 0;
}
