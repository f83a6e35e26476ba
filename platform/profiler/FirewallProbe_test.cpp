// The firewall's state from nftables rule sets in the JSON form libnftables lists.

#include "platform/profiler/FirewallProbe.h"

#include <gtest/gtest.h>

namespace {

// With no entries the list still holds the metainfo object, as a rule set without tables does. The
// comma is added only when something follows it.
std::string ruleset(const std::string& entries) {
  return R"({"nftables": [{"metainfo": {"version": "1.0.6", "json_schema_version": 1}})" +
         (entries.empty() ? "" : ", " + entries) + "]}";
}

const std::string kInputChain =
    R"({"chain": {"family": "inet", "table": "filter", "name": "input", "handle": 1, "type": "filter",
                  "hook": "input", "prio": 0, "policy": "accept"}})";

// Family and table are those of kInputChain, so a rule for "input" belongs to that chain and a
// rule for another name does not.
std::string ruleIn(const std::string& chain, const std::string& expressions) {
  return R"({"rule": {"family": "inet", "table": "filter", "chain": ")" + chain +
         R"(", "handle": 4, "expr": )" + expressions + "}}";
}

// Each row gives a list of entries and the state expected of it. Logging is "No" unless the row
// says otherwise.
TEST(FirewallProbe, OnWhenTheInputHookDropsOrRejects) {
  struct Row {
    const char* what;
    std::string entries;
    const char* state;  // nullptr: not a rule set
    const char* logging = "No";
  };
  // Holds a match and an accept but no drop, reject or log, so the state must stay at allow all.
  const std::string established =
      R"([{"match": {"op": "in", "left": {"ct": {"key": "state"}}, "right": ["established"]}}, {"accept": null}])";
  // The rows cover both ways to be on, by the chain's policy and by a rule, with one drop nested
  // inside a verdict map's arrays. The last two rows hold drops that must not count: one in a
  // chain on the output hook, one in a chain that no entry puts on the input hook.
  const Row rows[] = {
      {"no rules at all", "", "spfirewall_globalstate_allow_all"},
      {"an input chain that accepts", kInputChain, "spfirewall_globalstate_allow_all"},
      {"dropping by policy",
       R"({"chain": {"family": "ip", "table": "t", "name": "in", "hook": "input", "policy": "drop"}})",
       "spfirewall_globalstate_limit_connections"},
      {"a rule that drops", kInputChain + ", " + ruleIn("input", R"([{"drop": null}])"),
       "spfirewall_globalstate_limit_connections"},
      {"a rule that rejects and logs",
       kInputChain + ", " + ruleIn("input", R"([{"log": {"prefix": "in "}}, {"reject": {"type": "icmpx"}}])"),
       "spfirewall_globalstate_limit_connections", "Yes"},
      {"a drop in a verdict map",
       kInputChain + ", " +
           ruleIn("input", R"([{"vmap": {"key": {"meta": {"key": "iifname"}},
                                        "data": {"set": [["eth0", {"drop": null}]]}}}])"),
       "spfirewall_globalstate_limit_connections"},
      {"accepting the established only", kInputChain + ", " + ruleIn("input", established),
       "spfirewall_globalstate_allow_all"},
      {"a drop on the output hook",
       R"({"chain": {"family": "inet", "table": "filter", "name": "out", "hook": "output", "policy": "drop"}}, )" +
           ruleIn("out", R"([{"drop": null}])"),
       "spfirewall_globalstate_allow_all"},
      {"a drop in a regular chain", ruleIn("input-helper", R"([{"drop": null}])"),
       "spfirewall_globalstate_allow_all"},
  };
  for (const Row& row : rows) {
    const auto settings = platform::firewallSettingsOfRuleset(ruleset(row.entries));
    // Stops the test here on failure, because the lines below dereference `settings`.
    ASSERT_TRUE(settings) << row.what;
    EXPECT_EQ(*settings->find("_name"), platform::Value("spfirewall_settings")) << row.what;
    EXPECT_EQ(*settings->find("spfirewall_globalstate"), platform::Value(row.state)) << row.what;
    EXPECT_EQ(*settings->find("spfirewall_loggingenabled"), platform::Value(row.logging)) << row.what;
  }
  // The first two texts fail to parse, "[]" is no object, and the last has a number where the list
  // belongs.
  for (const char* text : {"", "not json", "[]", R"({"nftables": 3})"})
    EXPECT_FALSE(platform::firewallSettingsOfRuleset(text)) << text;
}

// Checks only that the real listing is understood, not which state it gives, as that depends on
// the machine the test runs on.
TEST(FirewallProbe, TheKernelsRuleSetReadsWhereItMayBeListed) {
  std::string error;
  const auto text = platform::kernelRuleset(&error);
  // Listing needs privileges and kernel support that a test machine may lack, so a failure to read
  // skips the test instead of failing it.
  if (!text) GTEST_SKIP() << "the rule set cannot be listed here: " << error;
  EXPECT_TRUE(platform::firewallSettingsOfRuleset(*text)) << *text;
}

}  // namespace
