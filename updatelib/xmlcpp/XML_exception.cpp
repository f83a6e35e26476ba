/*
 * Turns an expat error code into the name of its enumerator. The code is read from a parser or
 * passed in as a number, and what() uses it as an index into a table whose order must match
 * expat's numbering. Codes outside the table share one fallback name, but the number itself is
 * kept.
 */
#include "updatelib/xmlcpp/XML_exception.h"

#include <expat.h>

namespace {

// Expat's error enumerators 0 to 40 by value, spelled as in its header.
constexpr const char* kNames[] = {
    "XML_ERROR_NONE",
    "XML_ERROR_NO_MEMORY",
    "XML_ERROR_SYNTAX",
    "XML_ERROR_NO_ELEMENTS",
    "XML_ERROR_INVALID_TOKEN",
    "XML_ERROR_UNCLOSED_TOKEN",
    "XML_ERROR_PARTIAL_CHAR",
    "XML_ERROR_TAG_MISMATCH",
    "XML_ERROR_DUPLICATE_ATTRIBUTE",
    "XML_ERROR_JUNK_AFTER_DOC_ELEMENT",
    "XML_ERROR_PARAM_ENTITY_REF",
    "XML_ERROR_UNDEFINED_ENTITY",
    "XML_ERROR_RECURSIVE_ENTITY_REF",
    "XML_ERROR_ASYNC_ENTITY",
    "XML_ERROR_BAD_CHAR_REF",
    "XML_ERROR_BINARY_ENTITY_REF",
    "XML_ERROR_ATTRIBUTE_EXTERNAL_ENTITY_REF",
    "XML_ERROR_MISPLACED_XML_PI",
    "XML_ERROR_UNKNOWN_ENCODING",
    "XML_ERROR_INCORRECT_ENCODING",
    "XML_ERROR_UNCLOSED_CDATA_SECTION",
    "XML_ERROR_EXTERNAL_ENTITY_HANDLING",
    "XML_ERROR_NOT_STANDALONE",
    "XML_ERROR_UNEXPECTED_STATE",
    "XML_ERROR_ENTITY_DECLARED_IN_PE",
    "XML_ERROR_FEATURE_REQUIRES_XML_DTD",
    "XML_ERROR_CANT_CHANGE_FEATURE_ONCE_PARSING",
    "XML_ERROR_UNBOUND_PREFIX",
    "XML_ERROR_UNDECLARING_PREFIX",
    "XML_ERROR_INCOMPLETE_PE",
    "XML_ERROR_XML_DECL",
    "XML_ERROR_TEXT_DECL",
    "XML_ERROR_PUBLICID",
    "XML_ERROR_SUSPENDED",
    "XML_ERROR_NOT_SUSPENDED",
    "XML_ERROR_ABORTED",
    "XML_ERROR_FINISHED",
    "XML_ERROR_SUSPEND_PE",
    "XML_ERROR_RESERVED_PREFIX_XML",
    "XML_ERROR_RESERVED_PREFIX_XMLNS",
    "XML_ERROR_RESERVED_NAMESPACE_URI",
};
// The last enumerator is 40, so 41 names are needed. A missing or extra entry stops the build; two
// entries in the wrong order do not.
static_assert(sizeof kNames / sizeof kNames[0] == XML_ERROR_RESERVED_NAMESPACE_URI + 1);

}  // namespace

// Copies the code at once, so the exception may outlive the parser.
XML_exception::XML_exception(XML_ParserStruct* parser)
    : code_(static_cast<std::int32_t>(XML_GetErrorCode(parser))) {}

const char* XML_exception::what() const noexcept {
  constexpr std::int32_t count = sizeof kNames / sizeof kNames[0];
  // The code is signed and may be any number a caller passed, so both ends are checked before it
  // is used as an index.
  return code_ >= 0 && code_ < count ? kNames[code_] : "XML_ERROR_UNDEFINED";
}
