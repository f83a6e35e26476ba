/*
 * Checks escapeUrlKeepingEscapes against a table of given and expected URLs, and unescapeUrl on
 * well-formed and malformed escapes.
 */
#include "platform/codec/Url.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(UrlEscapeTest, EscapesOnlyWhatAUrlCannotCarry) {
  const struct {
    const char* given;
    const char* sent;
  } cases[] = {
      {"http://h/a b", "http://h/a%20b"},
      {"http://h/a%2Fb%3Fc%23d%25e", "http://h/a%2Fb%3Fc%23d%25e"},  // escapes kept as written
      {"http://h/a%2fb", "http://h/a%2fb"},                          // in either case
      {"http://h/100%", "http://h/100%25"},                          // a "%" that escapes nothing
      {"http://h/%zz%4", "http://h/%25zz%254"},
      {"http://h/a?b=c#d", "http://h/a?b=c#d"},
      {"http://h/\"<>\\^`{|}", "http://h/%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"http://h/\x01\x7f", "http://h/%01%7F"},
      {"http://h/caf\xc3\xa9", "http://h/caf%C3%A9"},  // bytes, as they come
      {"http://[::1]:80/a~b", "http://[::1]:80/a~b"},
  };
  // The input is streamed so that a failing row can be told from the others.
  for (const auto& c : cases) EXPECT_EQ(escapeUrlKeepingEscapes(c.given), c.sent) << c.given;
}

TEST(UrlEscapeTest, UnescapesWellFormedEscapesOnly) {
  // An escaped slash and a plain one look alike once decoded, so a path has to be split before it
  // is unescaped.
  EXPECT_EQ(unescapeUrl("a%20b%2Fc%2fd"), "a b/c/d");
  EXPECT_EQ(unescapeUrl("100%"), "100%");
  EXPECT_EQ(unescapeUrl("%zz%4"), "%zz%4");
  // The length is given because the text begins with a NUL; without it the expected string would
  // be empty.
  EXPECT_EQ(unescapeUrl("%00x"), std::string("\0x", 2));
}

}  // namespace
}  // namespace platform
