/*
 * Registers the protocol with its one selector at the first call; later calls return the same
 * reference.
 */
#include "scanserver/kextcontrol/ServiceManagerAuthProtocol.h"

const RemoteProtocol& serviceManagerAuthProtocol() {
  static const RemoteProtocol& protocol =
      registerRemoteProtocol({kServiceManagerAuthProtocolName, {{kRetrieveKeySelector, false}}});
  return protocol;
}
