/*
 * Checks the exact texts the exceptions report, how wide strings are narrowed, and that a
 * detailed_exception's text survives copying, assignment and throwing. Whole strings are compared,
 * so a change in the spacing or brackets of the composed text shows up here.
 */
#include "updatelib/bramble/retailer/exception.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(BrambleException, MessageForms) {
  // A narrow message is kept byte for byte, so the two bytes of a UTF-8 character pass unchanged.
  EXPECT_STREQ(bramble::exception(std::string("narrow \xC3\xA9")).what(), "narrow \xC3\xA9");
  EXPECT_STREQ(bramble::exception(static_cast<const char*>(nullptr)).what(), "");
  // U+0141 keeps its low 8 bits: 'A'.
  EXPECT_STREQ(bramble::exception(std::wstring(L"x\u0141")).what(), "xA");

  bramble::exception e("first");
  e.error_message("second");
  EXPECT_STREQ(e.what(), "second");
}

TEST(BrambleException, DetailedTextListsNarrowDetailsThenWideInKeyOrder) {
  const struct {
    const char* name;
    bramble::detailed_exception error;
    const char* text;
  } cases[] = {
      {"no details", bramble::detailed_exception("m"), "[DetailedException: m ]"},
      {"narrow before wide",
       bramble::detailed_exception("m", {{"a", "1"}},
                                   bramble::detailed_exception::wdetails_type{{"a", L"2"}}),
       "[DetailedException: m [a: '1' ] [a: '2' ] ]"},
      {"keys in byte order", bramble::detailed_exception("m", {{"b", "2"}, {"B", "1"}, {"a", "3"}}),
       "[DetailedException: m [B: '1' ] [a: '3' ] [b: '2' ] ]"},
      {"wide message and value narrowed",
       bramble::detailed_exception(std::wstring(L"w\u0141"),
                                   bramble::detailed_exception::wdetails_type{{"File", L"f\u0142"}}),
       "[DetailedException: wA [File: 'fB' ] ]"},
  };
  // The texts are read from exceptions that were copied or moved into the table, not from freshly
  // thrown ones.
  for (const auto& c : cases) EXPECT_STREQ(c.error.what(), c.text) << c.name;
}

TEST(BrambleException, DetailedTextIsFixedAtConstruction) {
  bramble::detailed_exception e("old", {{"k", "v"}});
  e.error_message("new");
  // what() returns the text stored by the constructor, while message() and asString() follow the
  // replaced message.
  EXPECT_STREQ(e.what(), "[DetailedException: old [k: 'v' ] ]");
  EXPECT_EQ(e.message(), "new");
  EXPECT_EQ(e.asString(), "[DetailedException: new [k: 'v' ] ]");
}

TEST(BrambleException, CopiesOfADetailedExceptionStayValid) {
  std::string text;
  {
    bramble::detailed_exception original("m", {{"k", "v"}});
    bramble::detailed_exception copy = original;
    bramble::detailed_exception assigned("other");
    // Assignment drops the record holding "other" and shares the one of the original.
    assigned = copy;
    // Copied into a std::string, because the pointer from what() would not outlive the three
    // exceptions of this block.
    text = assigned.what();
    EXPECT_EQ(copy.details().at("k"), "v");
  }
  EXPECT_EQ(text, "[DetailedException: m [k: 'v' ] ]");
  try {
    throw bramble::detailed_exception("thrown", {{"File", "/x"}});
  } catch (const bramble::exception& e) {
    // Caught as the base class, yet what() is virtual and still gives the detailed text.
    EXPECT_STREQ(e.what(), "[DetailedException: thrown [File: '/x' ] ]");
  }
}

TEST(BrambleException, LibraryExceptions) {
  const bramble::quarix_alias_not_found_exception alias(L"abc");
  EXPECT_STREQ(alias.what(), "[DetailedException: No alias found. [url: 'abc' ] ]");
  // The wide value is kept as it was given; only its printed form is narrowed.
  EXPECT_EQ(alias.wdetails().at("url"), L"abc");

  const bramble::quarix_customer_redirect_not_found_exception redirect(L"http://u", L"cf.xml");
  // "file" is printed before "url" although the constructor takes the url first, because details
  // follow key order.
  EXPECT_STREQ(redirect.what(),
               "[DetailedException: No customer redirect found. [file: 'cf.xml' ] [url: 'http://u' ] ]");

  // These two derive from the plain exception, so their text has no brackets or details.
  EXPECT_STREQ(bramble::stream_exception(std::wstring(L"a.xml")).what(), "Cannot create stream a.xml");
  EXPECT_STREQ(bramble::path_exception(std::string("/no/dir")).what(), "Couldn't create directory /no/dir");

  // Catchable as the library's base and as a standard exception.
  EXPECT_THROW(throw bramble::quarix_alias_not_found_exception(L"x"), bramble::detailed_exception);
  EXPECT_THROW(throw bramble::stream_exception(std::string("s")), std::exception);
}

}  // namespace
