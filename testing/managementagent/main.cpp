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
//   credentials LABEL ACCOUNT PASSWORD
//                        adds the generic-password item labelled LABEL (its service too) to
//                        the configuration daemon's keychain, or changes its account and
//                        password ("added LABEL", "changed LABEL"); the agent and the daemon
//                        may read it. The agent keeps its endpoint credentials so, under
//                        "QMEHelmEndpointCredentials".
//   removecredentials LABEL
//                        deletes that item ("removed LABEL")
//   updateconfig FILE    writes the update pre-configuration file from the property list
//                        FILE: its eight credential keys enciphered into AES-hex text with the
//                        configuration key set, every other entry as it is ("wrote
//                        updateconfig.plist"; "refused updateconfig.plist" for no dictionary)
//   quit
// "ready" once it reads commands.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "configd/credentialcoder/CredentialCoder.h"
#include "configd/keychain/AESCrypt.h"
#include "configd/keychain/QAVKeychainItem.h"
#include "configd/update/QAVUpdatePreferences.h"
#include "platform/codec/Utf8.h"
#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "testing/standin/StandInOutput.h"

namespace {

const char* kFolder = "/Library/Caches/com.quarix.kma";

using testkit::say;

std::filesystem::path managed(const std::string& name) { return platform::systemPath(kFolder) + "/" + name; }

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeManaged(const std::string& name, const std::string& content) {
  std::filesystem::create_directories(platform::systemPath(kFolder));
  std::ofstream(managed(name), std::ios::binary | std::ios::trunc) << content;
}

// Runs `change` on the daemon's keychain (the secure one when it opens) and
// the item labelled `label`, if there is one; says `failed` when the keychain
// does not open.
template <class Change>
void withItem(const std::string& label, Change change) {
  QAVKeychainItem::openKeychain();
  platform::Keychain keychain = QAVKeychainItem::keychain();
  if (!keychain) {
    say("no keychain");
  } else {
    platform::KeychainItem item;
    const bool found = keychain.findGenericPassword(label, "", &item) == platform::kKeychainSuccess;
    change(keychain, found ? &item : nullptr);
  }
  QAVKeychainItem::closeKeychain();
}

void putCredentials(const std::string& label, const std::string& account, const std::string& password) {
  withItem(label, [&](platform::Keychain& keychain, platform::KeychainItem* item) {
    const platform::Data secret(password.begin(), password.end());
    using platform::KeychainAttribute;
    using platform::KeychainAttributeValue;
    if (item) {
      const bool changed = item->modify({KeychainAttributeValue::text(KeychainAttribute::Account, account)},
                                        &secret) == platform::kKeychainSuccess;
      say((changed ? "changed " : "failed ") + label);
      return;
    }
    const platform::KeychainAccess access{label,
                                          {std::filesystem::read_symlink("/proc/self/exe").string(),
                                           platform::systemPath(kQAVPolicydExecutablePath)}};
    const platform::KeychainAttributeList attributes = {
        KeychainAttributeValue::text(KeychainAttribute::Label, label),
        KeychainAttributeValue::text(KeychainAttribute::Service, label),
        KeychainAttributeValue::text(KeychainAttribute::Account, account)};
    const bool added = keychain.addGenericPassword(attributes, secret, access) == platform::kKeychainSuccess;
    say((added ? "added " : "failed ") + label);
  });
}

void removeCredentials(const std::string& label) {
  withItem(label, [&](platform::Keychain&, platform::KeychainItem* item) {
    say((item && item->remove() == platform::kKeychainSuccess ? "removed " : "failed ") + label);
  });
}

constexpr const char* kUpdateCredentialKeys[] = {
    "PrimaryServerUserName",        "PrimaryServerPassword",       "SecondaryServerUserName",
    "SecondaryServerPassword",      "PrimaryServerProxyUserName",  "PrimaryServerProxyPassword",
    "SecondaryServerProxyUserName", "SecondaryServerProxyPassword"};

bool writeUpdateConfiguration(const std::string& file) {
  auto source = platform::plist::read(file);
  if (!source || !source->isDictionary()) return false;
  platform::Dictionary settings = source->dictionaryValue();
  for (const char* key : kUpdateCredentialKeys) {
    const platform::Value* value = settings.find(key);
    if (!value || !value->isString()) continue;
    auto hex = aesHexEncipher(aes_setup_config, *value->asString());
    if (!hex) return false;
    settings.set(key, platform::Value(*hex));
  }
  const std::filesystem::path path = platform::systemPath(kQAVUpdatePreConfigPath);
  std::filesystem::create_directories(path.parent_path());
  return platform::plist::write(path, platform::Value(std::move(settings)), platform::plist::Format::Xml,
                                0644);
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
    } else if (command == "credentials") {
      std::istringstream fields(file);
      std::string label, account, password;
      fields >> label >> account >> password;
      putCredentials(label, account, password);
    } else if (command == "removecredentials") {
      removeCredentials(file);
    } else if (command == "updateconfig") {
      say(writeUpdateConfiguration(file) ? "wrote updateconfig.plist" : "refused updateconfig.plist");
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
