/*
 * Builds the two kinds of product key and writes one of them as XML. Keys hold wide strings, so
 * narrow arguments are widened on the way in and the fields narrowed again on output.
 */
#include "updatelib/bramble/retailer/product_key.h"

#include <sstream>

#include "updatelib/QUL/TextConversion.h"

namespace bramble {

qddsv2_product_key::qddsv2_product_key(const std::wstring& rigid_name, const std::wstring& version,
                                       const std::wstring& base_version, const std::wstring& version_type)
    : rigid_name(rigid_name), version(version), version_type(version_type), base_version(base_version) {}

// Delegating to the wide constructor keeps the argument order, base version before version type,
// in one place.
qddsv2_product_key::qddsv2_product_key(const std::string& rigid_name, const std::string& version,
                                       const std::string& base_version, const std::string& version_type)
    : qddsv2_product_key(utils::NarrowToWide(rigid_name), utils::NarrowToWide(version),
                         utils::NarrowToWide(base_version), utils::NarrowToWide(version_type)) {}

std::ostream& qddsv2_product_key::write_to_stream_as_XML(std::ostream& out) const {
  out << "<product_key><rigid_name>" << utils::WideToNarrow(rigid_name) << "</rigid_name><version type=\""
      << utils::WideToNarrow(version_type) << "\">" << utils::WideToNarrow(version)
      << "</version><base_version>" << utils::WideToNarrow(base_version) << "</base_version></product_key>";
  return out;
}

// The parameter hides the member major, hence the this-> on the read. Characters after the number
// stay unread: "5abc" gives 5.
qddsv1_product_key::qddsv1_product_key(const std::string& line, const std::string& major)
    : line(utils::NarrowToWide(line)) {
  // A failed read leaves 0 (no digits) or the clamped value (out of range).
  std::istringstream in(major);
  in >> this->major;
}

}  // namespace bramble
