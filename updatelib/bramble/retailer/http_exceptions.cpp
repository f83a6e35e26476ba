#include "updatelib/bramble/retailer/http_exceptions.h"

#include "updatelib/QUL/TextConversion.h"

namespace bramble {

authentication_error::authentication_error(const std::string& url)
    : exception("Couldn't authenticate user for resource with host server. URL was: " + url) {}

http_authentication_error::http_authentication_error(const std::string& url) : authentication_error(url) {}

proxy_authentication_error::proxy_authentication_error(const std::string& url)
    : exception("Couldn't authenticate user for resource with gateway or proxy server. URL was: " + url) {}

http_server_exception::http_server_exception(const std::wstring& url)
    : exception("Cannot locate server for " + utils::WideToNarrow(url)) {}

gateway_error::gateway_error(std::int32_t code)
    : exception("Error on proxy or gateway server. HTTP response code: " + utils::IntToString(code)),
      code_(code) {}

}  // namespace bramble
