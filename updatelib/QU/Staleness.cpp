/*
 * Compares timestamp texts to tell whether fetched data is older than the local copy. The two
 * readers take such a text from a catalogue or from a customer-file body and turn every failure
 * into an empty string, which the comparison treats as not older. An unreadable side therefore
 * never counts as stale.
 */
#include "updatelib/QU/Staleness.h"

#include <optional>
#include <sstream>
#include <vector>

#include "updatelib/QUL/ISO8601Timestamp.h"
#include "updatelib/bramble/retailer/catalogue.h"
#include "updatelib/bramble/retailer/customer_file_XML_handler.h"
#include "updatelib/xmlcpp/XML_parser.h"

namespace QU {

namespace {

std::optional<utils::ISO8601Timestamp> exactTimestamp(const std::string& text) {
  utils::ISO8601Timestamp stamp;
  if (text.empty() || !stamp.FromString(text)) return std::nullopt;
  std::ostringstream back;
  // Writing the stamp back catches text that the parser accepts but would change, such as another
  // spelling of the same time.
  if (!stamp.ToStream(back) || back.str() != text) return std::nullopt;
  return stamp;
}

}  // namespace

bool isOlder(const std::string& fetched, const std::string& local) {
  const auto a = exactTimestamp(fetched);
  const auto b = exactTimestamp(local);
  return a && b && a->utc == b->utc && *a < *b;
}

std::string catalogueTimestamp(const bramble::package_source& source, const std::wstring& name) {
  try {
    std::vector<bramble::shared_ptr<bramble::catalogue>> found;
    source.catalogues(name, found);
    if (found.empty() || !found.front()) return {};
    return found.front()->last_published();
  } catch (...) {
    return {};  // no local copy to compare with
  }
}

std::string customerFileLastModified(const std::string& body) {
  try {
    // Read without entering the file's redirects: this is only a comparison.
    std::istringstream in(body);
    customer_file_XML_handler handler;
    XML_parser parser(handler, nullptr);
    parser.read_and_parse_stream(in);
    return handler.failed() ? std::string() : handler.last_modified();
  } catch (...) {
    return {};
  }
}

}  // namespace QU
