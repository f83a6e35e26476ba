/*
 * Builds the messages of the HTTP failures and picks out those a reader must hear of. A
 * constructor writes the general part from the URL or status, and tell_http_fault can later add
 * what happened on the wire. rethrow_if_told_fault sorts the exception being handled by its type.
 */
#include "updatelib/bramble/retailer/http_exceptions.h"

#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/download_bounds.h"
#include "updatelib/crypto/hash_exception.h"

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

http_stream_error::http_stream_error(const std::wstring& url, long status)
    : stream_exception(url), status_(status) {}

void tell_http_fault(exception& error, const std::string& fault) {
  error.error_message(error.message() + ": " + fault);
}

void rethrow_if_told_fault() {
  try {
    // Raises the current exception again so that the clauses below can sort it. With no exception
    // being handled, this statement would end the program through std::terminate.
    throw;
  } catch (const authentication_error&) {
    // A bare throw keeps the object's real type: an http_authentication_error caught here as its
    // base leaves as itself.
    throw;
  } catch (const proxy_authentication_error&) {
    throw;
  } catch (const http_server_exception&) {
    throw;
  } catch (const gateway_error&) {
    throw;
  } catch (const http_stream_error&) {
    throw;
  } catch (const bound_exception&) {
    throw;
  } catch (const crypto::hash_exception&) {
    throw;
  } catch (...) {
  }
}

}  // namespace bramble
