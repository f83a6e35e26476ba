#pragma once

#include <istream>
#include <memory>
#include <string>

#include "updatelib/crypto/hash.h"
#include "updatelib/xmlcpp/XML_exception.h"
#include "updatelib/xmlcpp/XML_handler.h"

// The update library's XML reader: feeds a stream to expat in 32768-byte
// blocks, passing the same bytes to a digest when one is given, so that a
// document is parsed and checked against its content-derived name in one
// read. Neither the handler nor the digest is owned; both must outlive the parse.
class XML_parser {
 public:
  XML_parser(XML_handler& handler, const crypto::hash* digest);
  // A parser without expat state: init must come before any parse.
  XML_parser();
  ~XML_parser();
  XML_parser(const XML_parser&) = delete;
  XML_parser& operator=(const XML_parser&) = delete;

  // Starts afresh for the next document (expat's encoding is taken from the
  // document's declaration, UTF-8 without one).
  void init(XML_handler& handler, const crypto::hash* digest);

  // Parses the whole stream and returns the digest's text, or an empty text
  // without a digest. A stream that has already failed is not read. Throws
  // XML_exception for a document that is not well formed (the digest is then
  // not finished); a handler's own exception passes through unchanged.
  std::wstring read_and_parse_stream(std::istream& stream);

  class ExpatHolder;

 private:
  std::unique_ptr<ExpatHolder> expat_;
  const crypto::hash* digest_ = nullptr;
};

namespace xml_parser {
// A parser on the heap, to be set up with init.
std::unique_ptr<XML_parser> newXML_parser();
}  // namespace xml_parser
