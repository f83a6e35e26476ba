/*
 * Checks the names given for codes inside and outside the table, and that a code taken from a real
 * parser is kept.
 */
#include "updatelib/xmlcpp/XML_exception.h"

#include <gtest/gtest.h>

#include <expat.h>

#include <string>

namespace {

TEST(XMLExceptionTest, NamesExpatErrorCodesAndNothingElse) {
  // The cases cover both ends of the table, 0 and 40, and the nearest codes outside it, -1 and 41.
  const std::vector<std::pair<std::int32_t, std::string>> cases = {
      {XML_ERROR_NONE, "XML_ERROR_NONE"},
      {XML_ERROR_SYNTAX, "XML_ERROR_SYNTAX"},
      {XML_ERROR_TAG_MISMATCH, "XML_ERROR_TAG_MISMATCH"},
      {XML_ERROR_UNBOUND_PREFIX, "XML_ERROR_UNBOUND_PREFIX"},
      {XML_ERROR_SUSPEND_PE, "XML_ERROR_SUSPEND_PE"},
      {XML_ERROR_RESERVED_NAMESPACE_URI, "XML_ERROR_RESERVED_NAMESPACE_URI"},  // 40
      {41, "XML_ERROR_UNDEFINED"},
      {43, "XML_ERROR_UNDEFINED"},
      {-1, "XML_ERROR_UNDEFINED"},
  };
  for (const auto& [code, name] : cases) {
    const XML_exception e(code);
    EXPECT_EQ(e.what(), name) << code;
    EXPECT_EQ(e.code(), code);
  }
}

TEST(XMLExceptionTest, TakesTheParsersErrorCode) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  ASSERT_EQ(XML_Parse(parser, "<a></b>", 7, XML_TRUE), XML_STATUS_ERROR);
  const XML_exception e(parser);
  // Freed before the checks, which shows that the exception holds nothing that belongs to the
  // parser.
  XML_ParserFree(parser);
  EXPECT_EQ(e.code(), XML_ERROR_TAG_MISMATCH);
  const std::exception& base = e;
  EXPECT_STREQ(base.what(), "XML_ERROR_TAG_MISMATCH");
}

}  // namespace
