/*
 * Checks each result that has its own sentence, and two that fall to the hex text; 0x80040225 lies
 * between named codes, so matching by range would fail.
 */
#include "scanserver/inspectd/EngineFailureText.h"

#include <gtest/gtest.h>

namespace {

TEST(EngineFailureTextTest, TheResultsOfAFailedLoadAndTheirTexts) {
  const struct {
    std::uint32_t result;
    const char* text;
  } cases[] = {
      {0x80040220, "The main virus data file is missing"},
      {0x8004022D, "At least one virus data file is missing"},
      {0x8004022F, "The virus data is corrupt"},
      {0x80040111, "Unable to initialise virus detection engine [0x80040111]"},
      {0x80040225, "Unable to initialise virus detection engine [0x80040225]"},
  };
  // The hex manipulator makes a failure show the code as the table writes it.
  for (const auto& c : cases)
    EXPECT_EQ(engineFailureText(static_cast<QAVI_RESULT>(c.result)), c.text) << std::hex << c.result;
}

}  // namespace
