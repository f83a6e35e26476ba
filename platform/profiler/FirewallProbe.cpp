/*
 * Fetches the kernel's nftables rule set as JSON text and, as a separate step, reduces such text
 * to the profiler's firewall item. The two functions share no state, so the second works on any
 * text without touching the kernel. It first gathers the chains on the input hook, then looks
 * through the rules of just those chains for statements that drop, reject or log.
 */
#include "platform/profiler/FirewallProbe.h"

#include <nftables/libnftables.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>
#include <vector>

namespace platform {

namespace {

// Lets unique_ptr release the context on every return path of kernelRuleset().
struct ContextFree {
  void operator()(nft_ctx* context) const { nft_ctx_free(context); }
};

// Whether the statement ({"drop": null}, {"reject": {...}}, {"log": {...}})
// appears anywhere in a rule's expressions, verdict maps included.
bool holds(const nlohmann::json& expressions, const char* statement) {
  // Walks the tree with a stack of its own instead of recursion. The pointers refer into the
  // caller's JSON, which stays unchanged meanwhile, and the order of visits does not matter as
  // only presence is asked.
  std::vector<const nlohmann::json*> pending{&expressions};
  while (!pending.empty()) {
    const nlohmann::json& node = *pending.back();
    pending.pop_back();
    if (node.is_object()) {
      // Tests for the key and not its value, because {"drop": null} carries a null.
      if (node.contains(statement)) return true;
      for (const auto& [key, value] : node.items()) pending.push_back(&value);
    } else if (node.is_array()) {
      for (const auto& value : node) pending.push_back(&value);
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> kernelRuleset(std::string* error) {
  std::unique_ptr<nft_ctx, ContextFree> context(nft_ctx_new(NFT_CTX_DEFAULT));
  if (!context) {
    if (error) *error = "libnftables cannot be set up";
    return std::nullopt;
  }
  nft_ctx_output_set_flags(context.get(), NFT_CTX_OUTPUT_JSON);
  // Buffering has to be on before the command runs, or the listing and its errors would go to the
  // standard streams instead of the strings read below.
  if (nft_ctx_buffer_output(context.get()) != 0 || nft_ctx_buffer_error(context.get()) != 0) {
    if (error) *error = "libnftables cannot buffer its output";
    return std::nullopt;
  }
  if (nft_run_cmd_from_buffer(context.get(), "list ruleset") != 0) {
    if (error) {
      const char* why = nft_ctx_get_error_buffer(context.get());
      *error = std::string("the nftables rule set cannot be listed: ") + (why ? why : "");
    }
    return std::nullopt;
  }
  // The buffer belongs to the context, so the text is copied out before the context is freed on
  // return.
  const char* output = nft_ctx_get_output_buffer(context.get());
  return std::string(output ? output : "");
}

std::optional<Dictionary> firewallSettingsOfRuleset(std::string_view text) {
  // With exceptions turned off, malformed text gives a discarded value, which the next check turns
  // into nothing.
  const nlohmann::json ruleset = nlohmann::json::parse(text, nullptr, false);
  if (ruleset.is_discarded() || !ruleset.is_object() || !ruleset.contains("nftables") ||
      !ruleset["nftables"].is_array())
    return std::nullopt;
  // Chains are named by family, table and name; rules name their chain so.
  using ChainName = std::tuple<std::string, std::string, std::string>;
  auto nameOf = [](const nlohmann::json& object) {
    auto text = [&](const char* key) {
      return object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : std::string();
    };
    // A rule names its chain under "chain" and a chain names itself under "name", so both give the
    // same triple, such as inet, filter, input.
    return ChainName{text("family"), text("table"), object.contains("chain") ? text("chain") : text("name")};
  };
  std::set<ChainName> inputChains;
  bool on = false;
  bool logging = false;
  for (const auto& entry : ruleset["nftables"]) {
    if (!entry.is_object() || !entry.contains("chain") || !entry["chain"].is_object()) continue;
    const auto& chain = entry["chain"];
    // Regular chains have no hook and are skipped. Jumps are not followed, so a drop in a chain
    // that an input chain jumps to does not count.
    if (chain.value("hook", "") != "input") continue;
    inputChains.insert(nameOf(chain));
    if (chain.value("policy", "") == "drop") on = true;
  }
  // A second pass, so that a rule is matched to its chain wherever the two stand in the listing.
  for (const auto& entry : ruleset["nftables"]) {
    if (!entry.is_object() || !entry.contains("rule") || !entry["rule"].is_object()) continue;
    const auto& rule = entry["rule"];
    if (!inputChains.contains(nameOf(rule)) || !rule.contains("expr")) continue;
    if (holds(rule["expr"], "drop") || holds(rule["expr"], "reject")) on = true;
    if (holds(rule["expr"], "log")) logging = true;
  }
  return Dictionary{
      {"_name", Value("spfirewall_settings")},
      {"spfirewall_globalstate",
       Value(on ? "spfirewall_globalstate_limit_connections" : "spfirewall_globalstate_allow_all")},
      {"spfirewall_stealthenabled", Value("No")},
      {"spfirewall_loggingenabled", Value(logging ? "Yes" : "No")},
  };
}

}  // namespace platform
