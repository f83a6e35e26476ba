/*
 * Answers for the server side of the handshake by handing out the client profile token and
 * comparing what the peer sent with the system profile token.
 */
#include "foundation/distobj/QAVConnectionAuthenticator.h"

#include "foundation/distobj/PeerAuthentication.h"

platform::Data QAVConnectionAuthenticator::authenticationDataForComponents() const {
  return clientProfileData();
}

bool QAVConnectionAuthenticator::authenticateComponents(const platform::Data& data) const {
  return data == systemProfileData();
}

platform::ipc::Authentication QAVConnectionAuthenticator::authentication() const {
  platform::ipc::Authentication result;
  result.ownData = authenticationDataForComponents();
  // Captures nothing, so the result may outlive this object; the expected token is derived again
  // at each check.
  result.accept = [](const std::vector<std::uint8_t>& data) { return data == systemProfileData(); };
  return result;
}
