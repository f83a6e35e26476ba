#pragma once

// One multi-pattern automaton over all byte patterns of the threat data
// (Aho-Corasick), built once and then only read, so every sweep of every
// thread shares it. Its state lives in a Cursor owned by the sweep, so a
// stream is fed block by block and a marker split across two blocks is found.
//
// Most bytes of a file start no pattern: while the automaton would sit at its
// root, a filter of the patterns' first four bytes (a bitmap of their hashes)
// skips ahead, and the automaton is entered only where the filter matches.
// Every pattern is at least four bytes long.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace qavi {

class Automaton {
 public:
  // Adds a pattern (at least four bytes); ids count from 0 in the order added.
  void add(std::string_view pattern);
  // Makes the automaton; add nothing afterwards.
  void build();
  size_t patternCount() const { return lengths_.size(); }
  uint32_t patternLength(uint32_t id) const { return lengths_[id]; }

  struct Cursor {
    uint64_t position = 0;  // stream offset of the next byte to feed
    uint32_t state = 0;
    bool filtering = true;
    uint64_t entry = 0;  // where the automaton was last entered
  };

  // Feeds the next bytes of the stream. onMatch(patternId, endOffset) is
  // called for every pattern ending in them (endOffset: just past its last
  // byte) and answers false to stop; feed then answers false.
  template <class OnMatch>
  bool feed(Cursor& cursor, const uint8_t* data, size_t size, OnMatch&& onMatch) const;

 private:
  struct Node {
    uint32_t fail = 0;
    uint32_t edgeBegin = 0;
    uint32_t edgeCount = 0;
    uint32_t outputBegin = 0;
    uint32_t outputCount = 0;
    uint32_t depth = 0;
  };
  struct Edge {
    uint8_t byte;
    uint32_t target;
  };
  static constexpr unsigned kFilterBits = 18;
  static constexpr uint32_t kFilterDepth = 4;

  static uint32_t filterHash(uint32_t word) { return (word * 2654435761u) >> (32 - kFilterBits); }
  uint32_t step(uint32_t state, uint8_t byte) const;

  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
  std::vector<uint32_t> outputs_;
  uint32_t root_[256] = {};
  std::vector<uint64_t> filter_;
  std::vector<uint32_t> lengths_;
  std::vector<std::string> patterns_;  // kept until build()
};

inline uint32_t Automaton::step(uint32_t state, uint8_t byte) const {
  while (state != 0) {
    const Node& node = nodes_[state];
    const Edge* edge = edges_.data() + node.edgeBegin;
    const Edge* end = edge + node.edgeCount;
    if (node.edgeCount <= 8) {
      for (; edge != end; ++edge)
        if (edge->byte == byte) return edge->target;
    } else {
      while (edge < end) {
        const Edge* mid = edge + (end - edge) / 2;
        if (mid->byte == byte) return mid->target;
        if (mid->byte < byte) {
          edge = mid + 1;
        } else {
          end = mid;
        }
      }
    }
    state = node.fail;
  }
  return root_[byte];
}

template <class OnMatch>
bool Automaton::feed(Cursor& c, const uint8_t* data, size_t size, OnMatch&& onMatch) const {
  const uint64_t base = c.position;
  const size_t filterEnd = size >= kFilterDepth - 1 ? size - (kFilterDepth - 1) : 0;
  size_t i = 0;
  while (i < size) {
    if (c.filtering) {
      // The hot loop, on plain locals.
      const uint64_t* bits = filter_.data();
      while (i < filterEnd) {
        uint32_t word;
        std::memcpy(&word, data + i, 4);
        const uint32_t h = filterHash(word);
        if ((bits[h >> 6] >> (h & 63)) & 1) break;
        ++i;
      }
      if (i >= size) break;
      // A filter match, or the last bytes of the block, which the filter cannot see whole.
      c.filtering = false;
      c.state = 0;
      c.entry = base + i;
    }
    while (i < size) {
      const uint32_t state = step(c.state, data[i]);
      c.state = state;
      const uint64_t at = base + i;
      ++i;
      const Node& node = nodes_[state];
      for (uint32_t k = 0; k < node.outputCount; ++k) {
        if (!onMatch(outputs_[node.outputBegin + k], at + 1)) {
          c.position = base + i;
          return false;
        }
      }
      // Shallow again: no match begins before at + 1 - depth, so the filter
      // can take over from there (after at least one filter window, so the
      // same entry is never taken twice).
      if (node.depth < kFilterDepth && at >= c.entry + (kFilterDepth - 1)) {
        const uint64_t resume = at + 1 - node.depth;
        if (resume >= base) {
          i = static_cast<size_t>(resume - base);
          c.filtering = true;
          break;
        }
      }
    }
  }
  c.position = base + size;
  return true;
}

}  // namespace qavi
