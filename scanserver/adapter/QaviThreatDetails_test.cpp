// Threat details from sweep results and clean-up data from the accumulator,
// over the scripted engine.

#include <gtest/gtest.h>

#include "scanserver/adapter/AdapterTestSupport.h"
#include "scanserver/adapter/QaviCall.h"

namespace {

using adaptertest::AdapterTest;
using fakeengine::Found;
using fakeengine::Identity;
using fakeengine::Script;

// Shows up in the expected log lines as 80004005, the same code printed with %x.
constexpr QAVI_RESULT kFailure = QAVI_E_FAIL;

// Runs a real sweep through the adapter against the scripted engine, so the results handed to
// ic_qavi_report come from the same path as in use.
class ThreatDetailsTest : public AdapterTest {
 protected:
  void SetUp() override { init(); }
  // The details of a sweep that found these results.
  QaviThreatDetails detailsOf(std::vector<Found> found, QAVI_RESULT* answer = nullptr) {
    // The script must be changed before the sweep starts, and the sweep must answer
    // QAVI_S_THREAT_FOUND, which the expectation below relies on.
    engine.change([&](Script& s) {
      s.found = std::move(found);
      s.sweepResult = QAVI_S_THREAT_FOUND;
    });
    void* results = nullptr;
    EXPECT_EQ(ic_qavi_sweepbuffer(&context, "", reinterpret_cast<const uint8_t*>("x"), 1, &results),
              QAVI_S_THREAT_FOUND);
    // Takes over the results enumerator, so it is let go when the helper returns. The details hold
    // their own strings and outlive it.
    scanserver::QaviRef owned(results);
    QaviThreatDetails details;
    const QAVI_RESULT r = ic_qavi_report(results, &details);
    // Only tests that care about the answer pass a pointer; the table tests leave it null.
    if (answer) *answer = r;
    return details;
  }
};

// Also given to a threat of another class in the table, to show that the identity is ignored
// there.
Identity adware() { return Identity{.subType = 12, .longName = "PUA.Adware.Sample"}; }

// Fields left out of `expected` keep the defaults of QaviThreatDetails, so a row names just what
// its results should change.
struct DetailsCase {
  const char* name;
  std::vector<Found> found;
  QaviThreatDetails expected;
  const char* diagnostics;  // a "qavi" line, "" for none
  // Lets GoogleTest print the row's name on a failure instead of its raw bytes.
  friend void PrintTo(const DetailsCase& c, std::ostream* out) { *out << c.name; }
};

class ThreatDetailsTableTest : public ThreatDetailsTest, public ::testing::WithParamInterface<DetailsCase> {};

TEST_P(ThreatDetailsTableTest, ReadsWhatTheResultsSay) {
  const DetailsCase& c = GetParam();
  const QaviThreatDetails d = detailsOf(c.found);
  EXPECT_EQ(d.name, c.expected.name);
  EXPECT_EQ(d.multi, c.expected.multi);
  EXPECT_EQ(d.fullScan, c.expected.fullScan);
  EXPECT_EQ(d.threatClass, c.expected.threatClass);
  EXPECT_EQ(d.subType, c.expected.subType);
  EXPECT_EQ(d.longName, c.expected.longName);
  EXPECT_EQ(d.disinfect, c.expected.disinfect);
  // Looks for the line among the others and does not compare the whole log. A row with "" makes no
  // claim about what was logged.
  if (*c.diagnostics) {
    const auto lines = diagnostics.messages("qavi");
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), c.diagnostics) != lines.end()) << c.diagnostics;
  }
}

// The rows follow the branches of ic_qavi_report and readIdentity. In pua_with_empty_long_name the
// length call succeeds, hence the 0 at the end of its line. In unanswered_calls the starting
// values show through: multi and fullScan become 1, the class -1, and the name stays empty. In the
// last row the second result replaces name, class, sub type and long name, but both flags raised
// by the first remain.
const DetailsCase kDetails[] = {
    {"no_result", {}, {}, ""},
    {"plain_threat",
     {Found{.name = "Trojan.Sample", .disinfect = 1}},
     {.name = "Trojan.Sample", .threatClass = 1, .disinfect = 1},
     ""},
    {"other_class_has_no_long_name_or_sub_type",
     {Found{.name = "Trojan.Sample", .identity = adware()}},
     {.name = "Trojan.Sample", .threatClass = 1},
     ""},
    {"pua_with_identity",
     {Found{.name = "Adware.Sample", .threatClass = 4, .identity = adware()}},
     {.name = "Adware.Sample", .threatClass = 4, .subType = 12, .longName = "PUA.Adware.Sample"},
     "threat Adware.Sample has long name PUA.Adware.Sample"},
    {"pua_without_identity",
     {Found{.name = "Adware.Sample", .threatClass = 4}},
     {.name = "Adware.Sample", .threatClass = 4, .subType = -2, .longName = "Adware.Sample"},
     "Failed to get identity info: 80004002"},
    {"pua_without_sub_type",
     {Found{.name = "Adware.Sample", .threatClass = 4, .identity = Identity{.subTypeResult = kFailure}}},
     {.name = "Adware.Sample", .threatClass = 4, .subType = -2, .longName = "Adware.Sample"},
     "Failed to get identity sub type: 80004005"},
    {"pua_with_empty_long_name",
     {Found{.name = "Adware.Sample", .threatClass = 4, .identity = Identity{.subType = 3}}},
     {.name = "Adware.Sample", .threatClass = 4, .subType = 3, .longName = "Adware.Sample"},
     "Failed to get long name length: 0"},
    {"pua_whose_long_name_cannot_be_read",
     {Found{.name = "Adware.Sample",
            .threatClass = 4,
            .identity = Identity{.subType = 3, .longName = "Long", .longNameResult = kFailure}}},
     {.name = "Adware.Sample", .threatClass = 4, .subType = 3},
     "Failed to get long name: 80004005"},
    {"unanswered_calls",
     {Found{
         .name = "x", .threatClass = {}, .disinfect = {}, .fullScan = {}, .single = {}, .nameFails = true}},
     {.multi = 1, .fullScan = 1, .threatClass = -1},
     ""},
    {"several_components_and_full_scan",
     {Found{.name = "x", .fullScan = 1, .single = 0}},
     {.name = "x", .multi = 1, .fullScan = 1, .threatClass = 1},
     ""},
    {"last_result_decides_flags_stay_set",
     {Found{.name = "Adware.Sample", .threatClass = 4, .fullScan = 1, .single = 0, .identity = adware()},
      Found{.name = "Trojan.Sample", .disinfect = 2}},
     {.name = "Trojan.Sample", .multi = 1, .fullScan = 1, .threatClass = 1, .disinfect = 2},
     ""},
};

// The row names become parts of test names, which GoogleTest limits to letters, digits and
// underscores and requires to be unique.
INSTANTIATE_TEST_SUITE_P(Cases, ThreatDetailsTableTest, ::testing::ValuesIn(kDetails),
                         [](const auto& info) { return std::string(info.param.name); });

// The failed Reset returns before the loop, so the one result is not read and the name stays
// empty.
TEST_F(ThreatDetailsTest, AResultsEnumeratorThatCannotBeResetIsAnsweredAtOnce) {
  engine.change([](Script& s) { s.resultsResetResult = kFailure; });
  QAVI_RESULT answer = 0;
  const QaviThreatDetails d = detailsOf({Found{.name = "x"}}, &answer);
  EXPECT_EQ(answer, kFailure);
  EXPECT_EQ(d.name, "");
}

// An `expected` of nullopt means that the output was not filled, which differs from an empty
// dictionary, where a threat was selected but no item could be read.
struct CleanupCase {
  const char* name;
  std::function<void(Script&)> script;
  std::optional<platform::Dictionary> expected;
  // Compared as a whole and in order, so an additional line fails the row too.
  std::vector<std::string> diagnostics;  // "qavi" lines, all of them
  bool helper = true;                    // the context has a clean-up helper
  friend void PrintTo(const CleanupCase& c, std::ostream* out) { *out << c.name; }
};

class CleanupTest : public ThreatDetailsTest, public ::testing::WithParamInterface<CleanupCase> {};

// Whatever the row breaks, the answer must be QAVI_S_OK and the accumulator must be cleared
// exactly once.
TEST_P(CleanupTest, TakesTheFirstAccumulatedThreatAndEmptiesTheAccumulator) {
  const CleanupCase& c = GetParam();
  engine.change(c.script);
  // Released by hand and then set to null, so the context does not keep a pointer to a helper that
  // it no longer holds.
  if (!c.helper) {
    scanserver::qaviRelease(context.cleanupHelper);
    context.cleanupHelper = nullptr;
  }
  // Drops the calls made during set-up, so the count below covers the call under test alone.
  engine.clearCalls();
  std::optional<platform::Dictionary> cleanup;
  EXPECT_EQ(ic_qavi_getcleanupinfo(&context, nullptr, &cleanup), QAVI_S_OK);
  EXPECT_EQ(cleanup, c.expected);
  EXPECT_EQ(engine.calls("ClearThreatAccumulator").size(), 1u);
  EXPECT_EQ(diagnostics.messages("qavi"), c.diagnostics);
  // With the helper two objects remain alive, without it one. A higher number would mean that the
  // enumerator or the threat was not released.
  EXPECT_EQ(engine.liveObjects(), c.helper ? 2 : 1) << "enumerator and threat released";
}

// The order matches the item table of the code under test: XML, module, function, byte code. The
// last needs the explicit length 3, as a plain literal would end at its zero byte.
void allItems(Script& s) {
  s.accumulator.items = {fakeengine::CleanupItem{"<cleanup/>"}, fakeengine::CleanupItem{"module"},
                         fakeengine::CleanupItem{"function"},
                         fakeengine::CleanupItem{std::string("\x01\x00\x02", 3)}};
}

// Three items are text and the byte code is data, so an item stored as the wrong type fails the
// comparison.
const platform::Dictionary kAllItems{
    {"CleanupXML", "<cleanup/>"},
    {"CleanupModule", "module"},
    {"CleanupFunction", "function"},
    {"CleanupByteCode", platform::Value::dataFrom(std::string("\x01\x00\x02", 3))}};

// One line for each item, all about the size: with nothing scripted, the reads are not reached.
const std::vector<std::string> kNoItems = {
    "Failed to retrieve xml cleanup data: 80004005", "Failed to retrieve module name: 80004005",
    "Failed to retrieve cleanup function: 80004005", "Failed to retrieve cleanup byte code: 80004005"};

const CleanupCase kCleanups[] = {
    {"all_items", allItems, kAllItems, {}},
    {"no_item_gives_an_empty_dictionary", [](Script&) {}, platform::Dictionary{}, kNoItems},
    {"unreadable_items_are_left_out",
     [](Script& s) {
       // All four reads are made to fail and the module's is then restored, so that one key is
       // left and three read failures are logged. The sizes still come back, which keeps the
       // sizing lines out.
       allItems(s);
       for (auto& item : s.accumulator.items) item.readResult = QAVI_E_FAIL;
       s.accumulator.items[1].readResult = QAVI_S_OK;
     },
     platform::Dictionary{{"CleanupModule", "module"}},
     {"Failed to get xml cleanup data: 80004005", "Failed to get cleanup funciton: 80004005",
      "Failed to get cleanup byte code: 80004005"}},
    {"no_helper", allItems, std::nullopt, {}, false},
    {"threat_not_selected",
     [](Script& s) { s.accumulator.selectResult = QAVI_E_FAIL; },
     std::nullopt,
     {"Unable to get cleanup threat info: 80004005"}},
    {"no_enumerator", [](Script& s) { s.accumulator.enumerator = false; }, std::nullopt, {}},
    {"enumerator_refused", [](Script& s) { s.accumulator.getResult = QAVI_E_FAIL; }, std::nullopt, {}},
    {"empty_enumerator",
     [](Script& s) { s.accumulator.threat = false; },
     std::nullopt,
     {"Threat retrieved from threat enumerator is NULL"}},
    {"next_fails",
     [](Script& s) { s.accumulator.nextResult = QAVI_E_FAIL; },
     std::nullopt,
     {"Failed to get next threat from enumerator: 80004005"}},
    {"reset_fails_and_goes_on",
     [](Script& s) {
       // The items are scripted besides the failure, to prove that a failed reset still leads to
       // the full dictionary.
       allItems(s);
       s.accumulator.resetResult = QAVI_E_FAIL;
     },
     kAllItems,
     {"Failed to reset threat enumerator: 80004005"}},
    {"clear_fails",
     [](Script& s) {
       allItems(s);
       // Clearing happens after the items are read, so its failure adds a log line and takes
       // nothing from the dictionary.
       s.accumulator.clearResult = QAVI_E_FAIL;
     },
     kAllItems,
     {"Failed to clear threat accumulator after obtaining cleanup instructions: 80004005"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, CleanupTest, ::testing::ValuesIn(kCleanups),
                         [](const auto& info) { return std::string(info.param.name); });

// The accumulator must survive such a call, which the empty call list shows: not even
// ClearThreatAccumulator was asked for.
TEST_F(ThreatDetailsTest, WithoutADictionaryOutNothingIsDone) {
  engine.clearCalls();
  EXPECT_EQ(ic_qavi_getcleanupinfo(&context, nullptr, nullptr), static_cast<QAVI_RESULT>(0xFFFFFFFF));
  EXPECT_TRUE(engine.calls().empty());
}

}  // namespace
