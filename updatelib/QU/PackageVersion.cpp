/*
 * Writes package records as an XML document and reads them back into a list. Writing escapes each
 * attribute value and streams the head, the records and the tail in turn. Reading is driven by the
 * parser, which calls the handler at each opening tag; the handler appends straight to the
 * caller's list. Numbers go through a tolerant reader that doesn't reject malformed text.
 */
#include "updatelib/QU/PackageVersion.h"

#include <cstdint>

#include "platform/xml/Node.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/xmlcpp/XML_handler.h"
#include "updatelib/xmlcpp/XML_parser.h"

namespace QU {

namespace {

// Attribute values escaped, so a name holding a quote, "<" or "&" still
// gives a document the reader takes.
std::string attribute(const char* name, const std::string& value) {
  return std::string(name) + "=\"" + platform::xml::escape(value, true) + "\"";
}

// Leading blanks, a sign, then decimal digits up to the first other
// character, taken modulo 2 to the 32nd ("-1" is 4294967295); no digits give 0.
std::uint32_t readNumber(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  bool negative = false;
  // At most one sign is consumed, so "--5" stops at the second sign and gives 0.
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  // Unsigned arithmetic makes overflow wrap instead of being undefined: "4294967296" gives 0, and
  // "12a" gives 12.
  std::uint32_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
    value = value * 10u + static_cast<std::uint32_t>(text[at] - '0');
  return negative ? 0u - value : value;
}

std::string narrowAttribute(const XML_attributes& attributes, const wchar_t* name) {
  return utils::WideToNarrow(find_attribute(attributes, name));
}

// Keeps no element stack: a supplement goes to the package opened last, whatever elements lie
// between them. It holds the list by reference, so the list must outlive the parse.
class PackageVersionHandler : public XML_handler {
 public:
  explicit PackageVersionHandler(PackageVersionList& list) : list_(list) {}

  void start_element(const std::wstring& name, const XML_attributes& attributes) override {
    if (name == L"package") {
      PackageVersion& record =
          list_.emplace_back(narrowAttribute(attributes, L"warehouse"), narrowAttribute(attributes, L"name"),
                             narrowAttribute(attributes, L"version"), narrowAttribute(attributes, L"base_version"));
      record.packageVersion = bramble::package_version(readNumber(narrowAttribute(attributes, L"major")),
                                                       readNumber(narrowAttribute(attributes, L"minor")),
                                                       find_attribute(attributes, L"label"));
      // Set only after a record was appended, which guarantees that back() below has an element. A
      // supplement before the first package is dropped; without the flag it would join a record
      // the caller already had, or call back() on an empty list.
      seenPackage_ = true;
    } else if (name == L"supplement" && seenPackage_) {
      // No label is read here, matching toXML, which writes none for supplements.
      list_.back().supplements.push_back(
          {narrowAttribute(attributes, L"warehouse"), narrowAttribute(attributes, L"name"),
           bramble::package_version(readNumber(narrowAttribute(attributes, L"major")),
                                    readNumber(narrowAttribute(attributes, L"minor")))});
    }
  }
  void character_data(const std::string&) override {}
  void end_element(const std::wstring&) override {}

 private:
  PackageVersionList& list_;
  // A list handed in may hold records already: only this document's count.
  bool seenPackage_ = false;
};

}  // namespace

void PackageVersion::toXML(std::ostream& out) const {
  out << "\n<package " << attribute("warehouse", warehouse) << ' ' << attribute("name", name) << ' '
      << attribute("version", version) << ' ' << attribute("base_version", baseVersion) << ' '
      << attribute("major", std::to_string(packageVersion.major)) << ' '
      << attribute("minor", std::to_string(packageVersion.minor)) << ' '
      << attribute("label", utils::WideToNarrow(packageVersion.label)) << '>';
  for (const auto& supplement : supplements)
    out << "\n<supplement " << attribute("warehouse", supplement.warehouse) << ' ' << attribute("name", supplement.name)
        << ' ' << attribute("major", std::to_string(supplement.packageVersion.major)) << ' '
        << attribute("minor", std::to_string(supplement.packageVersion.minor)) << " />";
  out << "\n</package>";
}

bool PackageVersion::operator==(const PackageVersion& other) const {
  return warehouse == other.warehouse && name == other.name && version == other.version &&
         baseVersion == other.baseVersion && packageVersion == other.packageVersion && supplements == other.supplements;
}

void PackageVersion_ListToXML(std::ostream& out, const PackageVersionList& list) {
  // The head ends without a line feed because each record and the tail begin with their own. An
  // empty list therefore gives the opening and closing "packages" tags on neighbouring lines.
  out << kPackageVersionHead;
  for (const auto& record : list) record.toXML(out);
  out << kPackageVersionTail;
}

void PackageVersion_ListFromXML(std::istream& in, PackageVersionList& list) {
  PackageVersionHandler handler(list);
  XML_parser parser(handler, nullptr);
  parser.read_and_parse_stream(in);
}

}  // namespace QU
