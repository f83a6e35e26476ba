#include "platform/engine/HexMatcher.h"

#include <algorithm>
#include <cstring>

namespace qavi {
namespace {

using vdl::PatternElement;

bool choiceMatches(const PatternElement& e, const uint8_t* p) {
  bool any = false;
  for (const std::string& c : e.choices)
    if (std::memcmp(c.data(), p, e.width) == 0) {
      any = true;
      break;
    }
  return any != e.negated;
}

bool exactByte(const PatternElement& e) { return e.kind == PatternElement::kByte && e.mask == 0xFF; }

// Bytes a search for the byte after a gap looks at for one step.
constexpr uint64_t kSearchedBytesPerStep = 64;

class Verifier {
 public:
  Verifier(const vdl::HexSignature& s, const ByteWindow& w, uint64_t low, uint64_t high, uint64_t steps)
      : e_(s.elements), w_(w), low_(low), high_(high), stepsLeft_(steps) {}
  uint64_t stepsLeft() const { return stepsLeft_; }

  // Elements [i, end) from `pos` on.
  bool forward(size_t i, uint64_t pos) {
    for (; i < e_.size(); ++i) {
      const PatternElement& e = e_[i];
      if (e.kind == PatternElement::kByte) {
        if (!spendInSearch(1) || pos >= w_.end || (byteAt(pos) & e.mask) != e.value) return false;
        ++pos;
      } else if (e.kind == PatternElement::kChoice) {
        if (!spendInSearch(e.choices.size()) || w_.end - pos < e.width ||
            !choiceMatches(e, w_.bytes + (pos - w_.begin)))
          return false;
        pos += e.width;
      } else {
        // A gap is followed by an element, never by another gap.
        if (w_.end - pos < e.minGap) return false;
        uint64_t at = pos + e.minGap;
        const uint64_t last =
            e.maxGap == vdl::kUnboundedGap || w_.end - pos < e.maxGap ? w_.end : pos + e.maxGap;
        const PatternElement& next = e_[i + 1];
        for (; at <= last; ++at) {
          if (exactByte(next)) {
            const uint64_t searchEnd = std::min(last + 1, w_.end);
            if (at >= searchEnd) return false;
            const void* hit = std::memchr(w_.bytes + (at - w_.begin), next.value, searchEnd - at);
            const uint64_t found =
                hit ? w_.begin + static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - w_.bytes) : searchEnd;
            if (!spend((found - at) / kSearchedBytesPerStep) || !hit) return false;
            at = found;
          }
          if (!spend(1)) return false;
          if (searching(&Verifier::forward, i + 1, at)) return true;
        }
        return false;
      }
    }
    return true;
  }

  // Elements [0, i) ending just before `pos`, the first at an allowed start.
  bool backward(size_t i, uint64_t pos) {
    while (i > 0) {
      if (pos < low_) return false;
      const PatternElement& e = e_[--i];
      if (e.kind == PatternElement::kByte) {
        if (!spendInSearch(1) || pos <= w_.begin || (byteAt(pos - 1) & e.mask) != e.value) return false;
        --pos;
      } else if (e.kind == PatternElement::kChoice) {
        if (!spendInSearch(e.choices.size()) || pos - w_.begin < e.width ||
            !choiceMatches(e, w_.bytes + (pos - e.width - w_.begin)))
          return false;
        pos -= e.width;
      } else {
        if (pos - w_.begin < e.minGap) return false;
        const uint64_t first = pos - e.minGap;
        const uint64_t last =
            e.maxGap == vdl::kUnboundedGap || pos - w_.begin < e.maxGap ? w_.begin : pos - e.maxGap;
        // `at` is where the elements before the gap end; going down from the nearest.
        const PatternElement& previous = e_[i - 1];
        for (uint64_t at = first + 1; at-- > last;) {
          if (exactByte(previous)) {
            // The byte before `at` must be that one: the nearest such place.
            if (at <= w_.begin) return false;
            const uint64_t searchBegin = std::max(last, w_.begin + 1) - 1;
            if (at <= searchBegin) return false;
            const void* hit = memrchr(w_.bytes + (searchBegin - w_.begin), previous.value, at - searchBegin);
            const uint64_t found =
                hit ? w_.begin + static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - w_.bytes) + 1
                    : searchBegin;
            if (!spend((at - found) / kSearchedBytesPerStep) || !hit) return false;
            at = found;
          }
          if (!spend(1)) return false;
          if (searching(&Verifier::backward, i, at)) return true;
        }
        return false;
      }
    }
    return pos >= low_ && pos <= high_;
  }

 private:
  uint8_t byteAt(uint64_t pos) const { return w_.bytes[pos - w_.begin]; }
  bool spend(uint64_t steps) {
    if (stepsLeft_ < steps || stepsLeft_ == 0) {
      stepsLeft_ = 0;
      return false;
    }
    stepsLeft_ -= steps;
    return true;
  }
  // Each place a gap tries repeats the work of what follows it: inside a
  // gap's search every element compared costs too, so that the steps bound
  // the whole verification (the elements around the anchor alone are
  // compared once per anchor found, whatever is left).
  bool spendInSearch(uint64_t steps) { return depth_ == 0 || spend(steps); }
  bool searching(bool (Verifier::*side)(size_t, uint64_t), size_t i, uint64_t pos) {
    ++depth_;
    const bool found = (this->*side)(i, pos);
    --depth_;
    return found;
  }

  const std::vector<PatternElement>& e_;
  const ByteWindow& w_;
  uint64_t low_;
  uint64_t high_;
  uint64_t stepsLeft_;
  size_t depth_ = 0;  // gaps being searched
};

}  // namespace

bool matchesAround(const vdl::HexSignature& pattern, const ByteWindow& window, uint64_t anchorStart,
                   uint64_t lowStart, uint64_t highStart, uint64_t& budget) {
  const uint64_t anchorEnd = anchorStart + pattern.anchor.size();
  if (anchorStart < window.begin || anchorEnd > window.end) return false;
  const uint64_t allowed = std::min(budget, kVerifyStepsEach);
  Verifier verifier(pattern, window, lowStart, highStart, allowed);
  const bool found =
      verifier.forward(pattern.anchorEnd, anchorEnd) && verifier.backward(pattern.anchorBegin, anchorStart);
  budget -= allowed - verifier.stepsLeft();
  return found;
}

}  // namespace qavi
