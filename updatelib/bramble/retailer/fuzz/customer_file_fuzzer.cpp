// Feeds arbitrary bytes, as a customer file an update server delivered, to
// the whole reading of one: the split into body, signature and certificates,
// the verification (with the root of CUSTOMER_FILE_FUZZ_CERTS when set), the
// body's reader at the URL number of the first byte, the rewrite of its URL,
// and the comparison of its LastModified text. Every failure must be one of
// the exceptions the readers name; nothing may crash or leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "updatelib/QU/Staleness.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/customer_file.h"
#include "updatelib/bramble/retailer/customer_file_XML_handler.h"
#include "updatelib/bramble/retailer/exception.h"
#include "updatelib/bramble/retailer/retailer.h"
#include "updatelib/xmlcpp/XML_exception.h"
#include "updatelib/xmlcpp/XML_parser.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* certificates = std::getenv("CUSTOMER_FILE_FUZZ_CERTS"))
    bramble::retailer::certs_path(utils::NarrowToWide(certificates));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned int url_number = data[0] % 4;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  GlobalRedirects().clear();
  std::string body;
  try {
    const customer_file file(text);
    if (!file.is_signed() && file.body() != text) __builtin_trap();
    if (file.is_signed() && text.compare(0, file.body().size(), file.body()) != 0) __builtin_trap();
    body = file.body();
    file.verify();
  } catch (const std::out_of_range&) {
    return 0;
  } catch (const bramble::detailed_exception&) {
  } catch (const std::runtime_error&) {  // a signature that is not Base64
  }

  customer_file_XML_handler handler(url_number);
  try {
    std::istringstream in(body);
    XML_parser(handler, nullptr).read_and_parse_stream(in);
  } catch (const XML_exception&) {
    return 0;
  }
  if (handler.failed()) return 0;
  (void)handler.has_url();
  handler.enter_redirects();
  (void)handler.url();
  (void)handler.catalogue_names();

  const std::string modified = QU::customerFileLastModified(body);
  if (modified != handler.last_modified()) __builtin_trap();
  const bool older = QU::isOlder(modified, "2016-01-02T03:04:05");
  const bool newer = QU::isOlder("2016-01-02T03:04:05", modified);
  if (older && newer) __builtin_trap();
  if (QU::isOlder(modified, modified)) __builtin_trap();
  return 0;
}
