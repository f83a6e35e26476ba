/*
 * Collects byte patterns and compiles them into flat tables for searching. add stores the texts;
 * build grows a trie from them, copies it into nodes_ and edges_, fills root_ and the hash bitmap,
 * then computes failure links and output lists. The order within build matters: step is already
 * used to compute the links, so nodes, edges and root_ have to be complete first.
 */
#include "platform/engine/Automaton.h"

#include <algorithm>
#include <deque>
#include <map>
#include <string>

namespace qavi {

void Automaton::add(std::string_view pattern) {
  patterns_.emplace_back(pattern);
  lengths_.push_back(static_cast<uint32_t>(pattern.size()));
}

void Automaton::build() {
  // The trie, with ordered children while it grows.
  std::vector<std::map<uint8_t, uint32_t>> children(1);
  std::vector<std::vector<uint32_t>> own(1);
  std::vector<uint32_t> depth(1, 0);
  filter_.assign((size_t(1) << kFilterBits) / 64, 0);
  for (uint32_t id = 0; id < patterns_.size(); ++id) {
    const std::string& p = patterns_[id];
    uint32_t node = 0;
    for (char ch : p) {
      const uint8_t b = static_cast<uint8_t>(ch);
      auto it = children[node].find(b);
      if (it == children[node].end()) {
        const uint32_t next = static_cast<uint32_t>(children.size());
        children[node].emplace(b, next);
        children.emplace_back();
        own.emplace_back();
        depth.push_back(depth[node] + 1);
        node = next;
      } else {
        node = it->second;
      }
    }
    // Equal patterns end at the same node, and each keeps its own id there.
    own[node].push_back(id);
    if (p.size() >= kFilterDepth) {
      uint32_t word;
      std::memcpy(&word, p.data(), 4);
      const uint32_t h = filterHash(word);
      filter_[h >> 6] |= uint64_t(1) << (h & 63);
    }
  }

  const size_t count = children.size();
  nodes_.assign(count, Node{});
  edges_.clear();
  for (size_t n = 0; n < count; ++n) {
    nodes_[n].edgeBegin = static_cast<uint32_t>(edges_.size());
    nodes_[n].edgeCount = static_cast<uint32_t>(children[n].size());
    nodes_[n].depth = depth[n];
    // The map yields bytes in ascending order, which the binary search in step relies on for nodes
    // with more than eight edges.
    for (auto [b, target] : children[n]) edges_.push_back({b, target});
  }
  for (unsigned b = 0; b < 256; ++b) {
    auto it = children[0].find(static_cast<uint8_t>(b));
    root_[b] = it == children[0].end() ? 0 : it->second;
  }

  // Failure links breadth first; each node's outputs are its own patterns and
  // those of its failure node (already complete, being shallower).
  std::vector<std::vector<uint32_t>> out(count);
  std::deque<uint32_t> queue;
  for (auto [b, child] : children[0]) {
    nodes_[child].fail = 0;
    queue.push_back(child);
  }
  while (!queue.empty()) {
    const uint32_t n = queue.front();
    queue.pop_front();
    out[n] = own[n];
    const auto& inherited = out[nodes_[n].fail];
    out[n].insert(out[n].end(), inherited.begin(), inherited.end());
    for (auto [b, child] : children[n]) {
      // A child's link is where its parent's link leads on the same byte. With abcd and bcde, the
      // node for ab gets step(0, 'b'), the node for b, and abc then gets the one for bc.
      nodes_[child].fail = step(nodes_[n].fail, b);
      queue.push_back(child);
    }
  }
  outputs_.clear();
  for (size_t n = 0; n < count; ++n) {
    nodes_[n].outputBegin = static_cast<uint32_t>(outputs_.size());
    nodes_[n].outputCount = static_cast<uint32_t>(out[n].size());
    outputs_.insert(outputs_.end(), out[n].begin(), out[n].end());
  }
  // lengths_ stays, as patternCount and patternLength read it.
  patterns_.clear();
  patterns_.shrink_to_fit();
}

}  // namespace qavi
