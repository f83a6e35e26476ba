#pragma once

#include <string>

#include "platform/value/Value.h"
#include "updatelib/bramble/retailer/package_source.h"

namespace bramble {

// What the engine hands to the factories of HTTP sources: the proxy, its
// credentials (user name, colon, password; ":" means none), the library's
// agent token, the user agent set for the session (empty unless set), the
// cache flag and the proxy settings dictionary (borrowed, may be absent).
// Fields in this order.
class http_source_specific_data : public source_specific_data {
 public:
  http_source_specific_data(std::string proxy, std::string proxy_credentials, std::string library_token,
                            bool cache, const platform::Dictionary* proxy_settings)
      : proxy(std::move(proxy)),
        proxy_credentials(std::move(proxy_credentials)),
        library_token(std::move(library_token)),
        cache(cache),
        proxy_settings(proxy_settings) {}

  std::string proxy;
  std::string proxy_credentials;
  std::string library_token;
  std::string user_agent_override;
  bool cache = false;
  const platform::Dictionary* proxy_settings = nullptr;
};

}  // namespace bramble
