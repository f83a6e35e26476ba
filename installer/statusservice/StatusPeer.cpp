// installer_status_peer NAME SELECTOR: calls one selector of a status
// service as a wizard would and prints "result <value>" or
// "exception <name>" (test-only; run as another user by the tests).
#include <cstdio>
#include <string>

#include "foundation/distobj/PeerAuthentication.h"
#include "platform/ipc/Connection.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  platform::ipc::ConnectionOptions options;
  options.authentication.ownData = systemProfileData();
  options.authentication.accept = [](const std::vector<std::uint8_t>& data) { return data == clientProfileData(); };
  try {
    auto connection = platform::ipc::Connection::connect(argv[1], options);
    if (!connection) {
      std::printf("unreachable\n");
      return 1;
    }
    const platform::Value result = connection->call(argv[2], {});
    std::printf("result %s\n", result.stringValue("null").c_str());
  } catch (const platform::ipc::Exception& e) {
    std::printf("exception %s\n", e.name().c_str());
  }
  return 0;
}
