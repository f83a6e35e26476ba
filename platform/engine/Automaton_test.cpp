/*
 * Checks the automaton against a plain text search. naive produces the expected pairs of pattern
 * and end offset, while make and fed build an automaton and push the same text through it in
 * blocks of chosen sizes; the two sets must be equal for every split. A last test checks that a
 * callback answering false ends the feed.
 */
#include "platform/engine/Automaton.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qavi {
namespace {

using Matches = std::set<std::pair<uint32_t, uint64_t>>;  // (pattern, end offset)

// Resumes one byte after the start of each hit, not after its end, so overlapping hits count: aaaa
// in seven a's ends at 4, 5, 6 and 7.
Matches naive(const std::vector<std::string>& patterns, const std::string& text) {
  Matches out;
  for (uint32_t id = 0; id < patterns.size(); ++id)
    for (size_t at = text.find(patterns[id]); at != std::string::npos; at = text.find(patterns[id], at + 1))
      out.emplace(id, at + patterns[id].size());
  return out;
}

// Block sizes are used in turn and then start over; an empty list feeds the whole text at once.
// One cursor lives through all blocks, which is what lets a match span them.
Matches fed(const Automaton& a, const std::string& text, const std::vector<size_t>& blocks) {
  Matches out;
  Automaton::Cursor cursor;
  size_t at = 0, k = 0;
  while (at < text.size()) {
    const size_t n = std::min(text.size() - at, blocks.empty() ? text.size() : blocks[k++ % blocks.size()]);
    a.feed(cursor, reinterpret_cast<const uint8_t*>(text.data() + at), n, [&](uint32_t id, uint64_t end) {
      out.emplace(id, end);
      return true;
    });
    at += n;
  }
  return out;
}

Automaton make(const std::vector<std::string>& patterns) {
  Automaton a;
  for (const std::string& p : patterns) a.add(p);
  a.build();
  return a;
}

TEST(Automaton, FindsOverlappingNestedAndRepeatedPatternsInAnyBlockSplit) {
  const std::vector<std::string> patterns = {"abcd", "bcde", "abcdef", "cdef", "aaaa", "abab", "xyzw"};
  const Automaton a = make(patterns);
  const std::vector<std::string> texts = {"abcdefg", "aaaaaaa", "abababab",     "xxabcdexyzwabcd",
                                          "abc",     "",        "zzzzabcdzzzz", "cdefabcdef"};
  for (const std::string& text : texts) {
    const Matches expected = naive(patterns, text);
    for (const std::vector<size_t>& blocks :
         std::vector<std::vector<size_t>>{{}, {1}, {2}, {3}, {5, 1, 2}, {7}}) {
      EXPECT_EQ(fed(a, text, blocks), expected)
          << "text '" << text << "' block " << (blocks.empty() ? 0 : blocks[0]);
    }
  }
}

TEST(Automaton, AgreesWithASimpleSearchOnRandomDataWithPlantedPatterns) {
  std::mt19937 random(33);
  std::vector<std::string> patterns;
  for (int i = 0; i < 300; ++i) {
    // Lengths run from 4 to 23, so no pattern is shorter than the filter's four bytes.
    std::string p(4 + random() % 20, '\0');
    // A small alphabet makes shared prefixes, failure links and near misses common.
    for (char& c : p) c = static_cast<char>('a' + random() % 4);
    patterns.push_back(p);
  }
  const Automaton a = make(patterns);
  std::string text(200000, '\0');
  // The fifth letter, e, occurs in no pattern, so it sends the automaton back to its root.
  for (char& c : text) c = static_cast<char>('a' + random() % 5);
  for (int i = 0; i < 200; ++i) {
    const std::string& p = patterns[random() % patterns.size()];
    // A later plant may overwrite an earlier one; the expected set is computed afterwards, so it
    // still fits the text.
    text.replace(random() % (text.size() - p.size()), p.size(), p);
  }
  const Matches expected = naive(patterns, text);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(fed(a, text, {}), expected);
  EXPECT_EQ(fed(a, text, {4093, 1, 17, 65536}), expected);
}

TEST(Automaton, AnAnswerOfFalseStopsTheFeed) {
  const Automaton a = make({"stop", "later"});
  Automaton::Cursor cursor;
  std::vector<uint32_t> seen;
  const std::string text = "..stop..later..";
  const bool whole =
      a.feed(cursor, reinterpret_cast<const uint8_t*>(text.data()), text.size(), [&](uint32_t id, uint64_t) {
        seen.push_back(id);
        return false;
      });
  EXPECT_FALSE(whole);
  // Only stop, added first and so id 0, is reported; the feed ends before later is reached.
  EXPECT_EQ(seen, std::vector<uint32_t>{0});
}

}  // namespace
}  // namespace qavi
