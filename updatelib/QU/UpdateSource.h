#pragma once

#include <string>

#include "platform/value/Value.h"

namespace QU {

// One update source of a session: where it is, the credentials for it, and
// the proxy with its credentials. The proxy settings dictionary is borrowed
// from the caller and handed through to the HTTP transport.
struct UpdateSource {
  std::string location;
  std::string userName;
  std::string password;
  std::string proxy;
  std::string proxyUserName;
  std::string proxyPassword;
  const platform::Dictionary* proxySettings = nullptr;

  // The vendor's servers, reached through the "quarix:" aliases: the
  // location is "quarix" in any case.
  bool isQuarix() const;
};

}  // namespace QU
