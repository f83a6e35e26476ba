// The remote-management agent, as a stand-in: the managed configuration it
// leaves in /Library/Caches/com.quarix.kma/ for the configuration daemon.
//
//   quarix_management_agent
//
// Commands on standard input, one a line:
//   updaterxml FILE      writes qauconfig.xml: the XML text of FILE as one stored-credential
//                        text ("wrote qauconfig.xml"; "refused qauconfig.xml" when the text
//                        has 1016 UTF-16 units or more, which that form cannot hold)
//   updaterplist FILE    copies the property list FILE to qauconfig.plist
//   commonplist FILE     copies the property list FILE to qavconfig.plist
//   clear                removes the three files ("cleared")
//   quit
// "ready" once it reads commands.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "configd/credentialcoder/CredentialCoder.h"
#include "platform/codec/Utf8.h"
#include "platform/core/SystemPath.h"

namespace {

const char* kFolder = "/Library/Caches/com.quarix.kma";

void say(const std::string& line) { std::cout << line << std::endl; }

std::filesystem::path managed(const std::string& name) { return platform::systemPath(kFolder) + "/" + name; }

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeManaged(const std::string& name, const std::string& content) {
  std::filesystem::create_directories(platform::systemPath(kFolder));
  std::ofstream(managed(name), std::ios::binary | std::ios::trunc) << content;
}

}  // namespace

int main() {
  say("ready");
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string command, file;
    words >> command;
    std::getline(words >> std::ws, file);
    if (command == "quit") break;
    if (command == "updaterxml") {
      const std::string xml = contentOf(file);
      if (platform::utf8ToUtf16(xml).size() >= credentialcoder::kMaxCredentialUnits) {
        say("refused qauconfig.xml");
        continue;
      }
      writeManaged("qauconfig.xml", credentialcoder::encryptString(xml));
      say("wrote qauconfig.xml");
    } else if (command == "updaterplist") {
      writeManaged("qauconfig.plist", contentOf(file));
      say("wrote qauconfig.plist");
    } else if (command == "commonplist") {
      writeManaged("qavconfig.plist", contentOf(file));
      say("wrote qavconfig.plist");
    } else if (command == "clear") {
      for (const char* name : {"qauconfig.xml", "qauconfig.plist", "qavconfig.plist"}) {
        std::filesystem::remove(managed(name));
      }
      say("cleared");
    } else {
      say("unknown " + command);
    }
  }
  return 0;
}
