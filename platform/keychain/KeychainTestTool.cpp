// A second process for the keychain tests: one keychain operation per run,
// its status (and any data) on standard output.
//   keychain_test_tool add PATH PASSWORD SERVICE ACCOUNT DATA
//   keychain_test_tool read PATH PASSWORD SERVICE
//   keychain_test_tool modify PATH PASSWORD SERVICE DATA
//   keychain_test_tool delete PATH PASSWORD SERVICE
//   keychain_test_tool addmany PATH PASSWORD PREFIX COUNT
#include <cstdio>
#include <string>

#include "platform/keychain/Keychain.h"

using namespace platform;

namespace {

int report(KeychainStatus status, const std::string& data = {}) {
  std::printf("status %d\n", status);
  if (!data.empty()) std::printf("data %s\n", data.c_str());
  return 0;
}

KeychainAttributeList attributesFor(const std::string& service, const std::string& account) {
  return {KeychainAttributeValue::text(KeychainAttribute::Label, service),
          KeychainAttributeValue::text(KeychainAttribute::Service, service),
          KeychainAttributeValue::text(KeychainAttribute::Account, account)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const std::string command = argv[1];
  Keychain keychain;
  if (KeychainStatus s = Keychain::open(argv[2], &keychain); s != kKeychainSuccess) return report(s);
  if (KeychainStatus s = keychain.unlock(argv[3]); s != kKeychainSuccess) return report(s);
  const std::string service = argv[4];

  if (command == "add" && argc == 7) {
    const std::string data = argv[6];
    return report(keychain.addGenericPassword(attributesFor(service, argv[5]), Data(data.begin(), data.end()),
                                              std::nullopt));
  }
  if (command == "addmany" && argc == 6) {
    const int count = std::stoi(argv[5]);
    for (int i = 0; i < count; ++i) {
      const std::string name = service + std::to_string(i);
      if (KeychainStatus s =
              keychain.addGenericPassword(attributesFor(name, "user"), Data{1, 2, 3}, std::nullopt);
          s != kKeychainSuccess) {
        return report(s);
      }
    }
    return report(kKeychainSuccess);
  }
  KeychainItem item;
  if (KeychainStatus s = keychain.findGenericPassword(service, "", &item); s != kKeychainSuccess)
    return report(s);
  if (command == "read") {
    Data data;
    KeychainStatus s = item.copyData(&data);
    return report(s, std::string(data.begin(), data.end()));
  }
  if (command == "modify" && argc == 6) {
    const std::string text = argv[5];
    const Data data(text.begin(), text.end());
    return report(item.modify({}, &data));
  }
  if (command == "delete") return report(item.remove());
  return 2;
}
