#include "platform/http/Curl.h"

#include <mutex>

namespace platform::http {

bool ensureCurl() {
  // Never cleaned up: transfers may still end while the process exits.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

}  // namespace platform::http
