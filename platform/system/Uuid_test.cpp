/*
 * Checks the form of generated UUIDs over 1000 samples, and parsing through a round trip and
 * malformed texts.
 */
#include "platform/system/Uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

TEST(UuidTest, UpperCaseVersion4AndUnique) {
  // The fixed 4 is the version digit; [89AB] are the values the variant bits allow.
  const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string uuid = platform::makeUuidString();
    ASSERT_TRUE(std::regex_match(uuid, form)) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(UuidTest, ParsesEitherCaseAndRejectsOthers) {
  auto bytes = platform::parseUuid("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(platform::uuidString(*bytes), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  // In order: empty, no dashes, one digit short, an underscore for a dash, a letter outside
  // hexadecimal.
  for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                          "E621E1F8-C36C-495A-93FC_0C247A3E6E5F", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F"}) {
    EXPECT_FALSE(platform::parseUuid(bad)) << bad;
  }
}

}  // namespace
