#pragma once

#include "platform/ipc/Authentication.h"
#include "platform/value/Value.h"

// The connection delegate that servers put on their connections: it sends
// clientProfileData and accepts only clients that send systemProfileData.
class QAVConnectionAuthenticator {
 public:
  // Every client connection of a server is authenticated the same way (the
  // child connection gets this delegate) and accepted.
  bool connectionShouldMakeNewConnection() const { return true; }
  platform::Data authenticationDataForComponents() const;
  bool authenticateComponents(const platform::Data& data) const;

  // The transport form of the above, for ipc::ServerOptions.
  platform::ipc::Authentication authentication() const;
};
