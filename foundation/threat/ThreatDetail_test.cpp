/*
 * Checks the threat record helpers on small records built in place. Two builders supply records
 * with given actions and numbered component lists. The tests then cover the component limit at its
 * boundary, the shapes the actions entry can take, a table of outcome predicates run over the same
 * records, and the component lookups. Keys are often spelled as literals, so a changed key
 * constant makes tests fail.
 */
#include "foundation/threat/ThreatDetail.h"

#include <gtest/gtest.h>

namespace {
using namespace foundation;
using platform::Array;
using platform::Dictionary;
using platform::Value;

// Takes extra by value and sets the actions last, so an actions entry already in extra would be
// replaced.
Dictionary withActions(Array actions, Dictionary extra = {}) {
  extra.set(QUMThreatActions, std::move(actions));
  return extra;
}

// Paths are numbered from 1, so the last component's number equals the count and a test can tell
// which end was cut.
Array components(size_t count) {
  Array out;
  for (size_t i = 1; i <= count; ++i) out.push_back(Dictionary{{"FilePath", "/f" + std::to_string(i)}});
  return out;
}

// With 1001 components exactly one must go, and it must be the first: /f2 becomes the front and
// /f1001 stays at the back.
TEST(ThreatDetail, LimitToMaxComponentsKeepsTheLast) {
  Dictionary big{{"ThreatComponents", components(1001)}};
  ThreatLimitToMaxComponents(big);
  const Array& kept = ThreatComponents(big);
  ASSERT_EQ(kept.size(), 1000u);
  EXPECT_EQ(kept.front().find("FilePath")->stringValue(), "/f2");
  EXPECT_EQ(kept.back().find("FilePath")->stringValue(), "/f1001");
  EXPECT_EQ(*big.find("ThreatComponentsTruncated"), Value(true));

  // Exactly 1000 is still within the limit, so nothing is dropped and the truncation key must not
  // appear.
  Dictionary exact{{"ThreatComponents", components(1000)}};
  ThreatLimitToMaxComponents(exact);
  EXPECT_EQ(ThreatComponents(exact).size(), 1000u);
  EXPECT_FALSE(exact.contains("ThreatComponentsTruncated"));
}

// Covers the three starting points: no entry, an existing list, and a bare number that has to be
// wrapped.
TEST(ThreatDetail, AddActionAppends) {
  Dictionary none;
  AddQUMEventThreatActionTypeToDictionary(3, none);
  EXPECT_EQ(*none.find("Actions"), Value(Array{3}));
  AddQUMEventThreatActionTypeToDictionary(5, none);
  EXPECT_EQ(*none.find("Actions"), Value(Array{3, 5}));

  Dictionary single{{"Actions", 1}};
  AddQUMEventThreatActionTypeToDictionary(5, single);
  EXPECT_EQ(*single.find("Actions"), Value(Array{1, 5}));
  EXPECT_TRUE(single.find("Actions")->arrayValue()[1].asInteger());
}

// An absent entry contains code 0 but an empty list does not, so the two must stay
// distinguishable.
TEST(ThreatDetail, ContainsAction) {
  Dictionary none;
  EXPECT_TRUE(ThreatContainsAction(none, 0));
  EXPECT_FALSE(ThreatContainsAction(none, 1));
  Dictionary empty = withActions({});
  EXPECT_FALSE(ThreatContainsAction(empty, 0));
  // Mixes a signed number, an unsigned one and a boolean, all of which are compared by their
  // unsigned value.
  Dictionary some = withActions({1, uint64_t{5}, true});
  EXPECT_TRUE(ThreatContainsAction(some, 5));
  EXPECT_TRUE(ThreatContainsAction(some, 1));
  EXPECT_FALSE(ThreatContainsAction(some, 2));
  EXPECT_TRUE(ThreatContainsAction(Dictionary{{"Actions", 2}}, 2));  // a single number
  Array list{7};
  EXPECT_TRUE(ThreatActionsContainAction(&list, 7));
  EXPECT_TRUE(ThreatActionsContainAction(nullptr, 0));
}

// Rows are filled by position, so the order of the booleans is part of the table's meaning; a new
// field in the middle would shift the expected values of every row.
struct PredicateCase {
  const char* what;
  Dictionary record;
  bool cleanupable, failedCleanup, partial, authenticated, moved, eliminated;
};

// Each row states the answer of all six predicates, so a change that fixes one and disturbs
// another shows up. The two auth rows differ in whether the request code comes last; both are
// eliminated because they contain code 1.
TEST(ThreatDetail, OutcomePredicates) {
  const PredicateCase cases[] = {
      {"disinfectable", {{"IsDisinfectable", true}}, true, false, false, false, false, false},
      {"needs restart",
       {{"IsDisinfectable", true}, {"IsRebootRequired", true}},
       false,
       false,
       false,
       false,
       false,
       false},
      {"manual",
       {{"IsDisinfectable", true}, {"IsManualCleanupRequired", "YES"}},
       false,
       false,
       false,
       false,
       false,
       false},
      {"failed", withActions({5}, {{"IsDisinfectable", 1}}), true, true, false, false, false, false},
      {"partial", withActions({10}, {{"IsDisinfectable", true}}), true, true, true, false, false, false},
      {"partial, not disinfectable", withActions({10}), false, false, true, false, false, false},
      {"auth last", withActions({1, 13}), false, false, false, true, false, true},
      {"auth not last", withActions({11, 1}), false, false, false, false, false, true},
      {"moved", withActions({2}), false, false, false, false, true, false},
      {"deleted, full scan", withActions({3}, {{"IsFullScanRequired", true}}), false, false, false, false,
       false, false},
      {"xattr deleted", withActions({8}), false, false, false, false, false, true},
      {"no actions", {}, false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since the expectations are shared by all rows.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ThreatIsCleanupable(c.record), c.cleanupable);
    EXPECT_EQ(ThreatFailedAutomaticCleanup(c.record), c.failedCleanup);
    EXPECT_EQ(ThreatHasBeenPartiallyCleanedUp(c.record), c.partial);
    EXPECT_EQ(ThreatRequiresAuthenticatedCleanup(c.record), c.authenticated);
    EXPECT_EQ(ThreatHasBeenMoved(c.record), c.moved);
    EXPECT_EQ(ThreatHasBeenEliminated(c.record), c.eliminated);
  }
}

TEST(ThreatDetail, FoundByOnAccess) {
  EXPECT_TRUE(ThreatFoundByOnAccess(Dictionary{{"ScanType", 0}}));
  EXPECT_FALSE(ThreatFoundByOnAccess(Dictionary{{"ScanType", 1}}));
  EXPECT_FALSE(ThreatFoundByOnAccess(Dictionary{}));
}

// The first and third components share a location and have names differing only in case, and the
// first two each lack one of the path keys, so exact matching and skipping are both exercised.
TEST(ThreatDetail, ComponentQueries) {
  Dictionary record{
      {"ThreatComponents",
       Array{Dictionary{{"LocationInformation", "/a"}, {"ComponentName", "x"}, {"FilePath", "/q/a"}},
             Dictionary{{"LocationInformation", "/b"}, {"ComponentName", "y"}, {"OriginalFilePath", "/b"}},
             Dictionary{{"LocationInformation", "/a"},
                        {"ComponentName", "X"},
                        {"FilePath", "/q/c"},
                        {"OriginalFilePath", "/c"}}}}};
  const Dictionary* found = ThreatComponentWithLocationAndName(record, "/a", "X");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->find("FilePath")->stringValue(), "/q/c");  // names compare exactly
  // Location /b and name x both occur, but in different components, so there is no match.
  EXPECT_FALSE(ThreatComponentWithLocationAndName(record, "/b", "x"));
  EXPECT_EQ(ThreatComponentFilePaths(record), (std::vector<std::string>{"/q/a", "/q/c"}));
  EXPECT_EQ(ThreatComponentOriginalFilePaths(record), (std::vector<std::string>{"/b", "/c"}));
  EXPECT_TRUE(ThreatComponentKeyObjects(record, "Missing").empty());
  EXPECT_TRUE(ThreatComponentFilePaths(Dictionary{}).empty());
}

}  // namespace
