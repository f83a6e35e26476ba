#include "platform/engine/HexMatcher.h"

#include <gtest/gtest.h>

#include <string>

namespace qavi {
namespace {

std::string hexOf(const std::string& text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Patterns whose gaps make the verifier search the bytes after or before the
// anchor over and over: each ends within its steps, found or not, and a
// pattern that matches far away is still found.
TEST(HexMatcher, GapSearchesEndWithinTheirStepsAndFarMatchesAreFound) {
  const std::string as(2u << 20, 'a');
  // A run compared at every place of a gap, beside an anchor run at least as
  // long (the first longest run is the anchor).
  const std::string run = hexOf(std::string(8000, 'a'));
  const std::string anchorRun = hexOf(std::string(8002, 'a'));
  struct Case {
    const char* what;
    std::string pattern;
    std::string bytes;
    uint64_t anchorStart;
    bool matches;
  };
  const Case cases[] = {
      // Every place of each gap looks for a byte that is nowhere after it.
      {"nested gaps after", "61616161*61*61*62", as, 0, false},
      {"nested gaps before", "62*61*61*61616161", as, as.size() - 4, false},
      // Every place of the gap compares a long run that fails at its end.
      {"a long run after a gap", anchorRun + "{-100000}" + run + "62", as, 0, false},
      {"a long run before a gap", "62" + run + "{-100000}" + anchorRun, as, as.size() - 8002, false},
      {"nested gaps that match at the end", "61616161*61*61*62", as + "b", 0, true},
      {"a byte far away", hexOf("FAR-LEFT-SIDE") + "*" + hexOf("RIGHT"),
       "FAR-LEFT-SIDE" + std::string(3u << 19, '.') + "RIGHT", 0, true},
  };
  for (const Case& c : cases) {
    const auto pattern = vdl::parseHexSignature(c.pattern);
    ASSERT_TRUE(pattern) << c.what;
    const ByteWindow window{reinterpret_cast<const uint8_t*>(c.bytes.data()), 0, c.bytes.size()};
    uint64_t budget = kVerifyStepsPerStream;
    EXPECT_EQ(matchesAround(*pattern, window, c.anchorStart, 0, UINT64_MAX, budget), c.matches) << c.what;
    EXPECT_GE(budget, kVerifyStepsPerStream - kVerifyStepsEach) << c.what;
  }
}

}  // namespace
}  // namespace qavi
