/*
 * Parses the text of a hexadecimal body pattern into elements and picks the run of fixed bytes
 * that a matcher can search for. One pass over the text hands each piece to the method for its
 * form, which moves the shared position past the piece and adds to the element list. When the text
 * is used up, the ends are checked for gaps and the anchor is chosen together with the spans
 * around it. The first error ends the parse and leaves its reason in the caller's string, if there
 * is one.
 */
#include "platform/engine/format/HexSignature.h"

#include <charconv>

#include "platform/engine/format/VdlFormat.h"

namespace vdl {
namespace {

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // This covers '?' too, so the caller decides whether it is a wildcard or an error.
  return -1;
}

bool number(std::string_view text, uint64_t& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // from_chars stops quietly at the first character that is no digit, so the end is compared as
  // well: "12x" is refused, not read as 12.
  return ec == std::errc() && end == text.data() + text.size();
}

uint64_t addSpan(uint64_t a, uint64_t b) {
  // A sum that wraps round comes out smaller than `a` and counts as unbounded, so a span is never
  // understated.
  return a == kUnboundedGap || b == kUnboundedGap || a + b < a ? kUnboundedGap : a + b;
}

uint64_t spanOf(const PatternElement& e) { return e.kind == PatternElement::kGap ? e.maxGap : e.width; }

class Parser {
 public:
  Parser(std::string_view text, std::string* error) : text_(text), error_(error) {}

  std::optional<HexSignature> parse() {
    if (text_.empty()) return fail("empty pattern");
    if (text_.size() > kMaxHexSignature) return fail("pattern too long");
    HexSignature s;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      bool ok = false;
      if (c == '*') {
        ++at_;
        ok = addGap(s, 0, kUnboundedGap);
      } else if (c == '{') {
        ok = gap(s);
      } else if (c == '(') {
        // choice() expects the position on the "(", which is why the branch for "!" steps over
        // that sign first. A "!" without "(" falls through to byte(), which refuses it.
        ok = choice(s, false);
      } else if (c == '!' && at_ + 1 < text_.size() && text_[at_ + 1] == '(') {
        ++at_;
        ok = choice(s, true);
      } else {
        ok = byte(s);
      }
      if (!ok) return std::nullopt;
    }
    // front() and back() are valid here: the text was not empty, and each step that succeeds
    // leaves at least one element.
    if (s.elements.front().kind == PatternElement::kGap || s.elements.back().kind == PatternElement::kGap)
      return fail("a pattern may not begin or end with a gap");
    if (!findAnchor(s)) return fail("no run of four fixed bytes");
    return s;
  }

 private:
  std::nullopt_t fail(const char* why) {
    if (error_) *error_ = why;
    return std::nullopt;
  }
  bool failed(const char* why) {
    fail(why);
    return false;
  }

  bool byte(HexSignature& s) {
    if (at_ + 1 >= text_.size()) return failed("odd number of hexadecimal digits");
    const char hi = text_[at_], lo = text_[at_ + 1];
    at_ += 2;
    PatternElement e;
    const int h = nibble(hi), l = nibble(lo);
    if ((h < 0 && hi != '?') || (l < 0 && lo != '?')) return failed("not a hexadecimal digit");
    e.mask = static_cast<uint8_t>((h >= 0 ? 0xF0 : 0) | (l >= 0 ? 0x0F : 0));
    e.value = static_cast<uint8_t>(((h >= 0 ? h : 0) << 4 | (l >= 0 ? l : 0)) & e.mask);
    s.elements.push_back(e);
    return true;
  }

  bool gap(HexSignature& s) {
    const size_t close = text_.find('}', at_);
    if (close == std::string_view::npos) return failed("unclosed {");
    const std::string_view body = text_.substr(at_ + 1, close - at_ - 1);
    at_ = close + 1;
    const size_t dash = body.find('-');
    uint64_t low = 0, high = 0;
    // "{4}" sets both ends to 4. "{-8}" has an empty first part, so low keeps its 0, and "{3-}"
    // has an empty second part, so high becomes unbounded.
    if (dash == std::string_view::npos) {
      if (!number(body, low)) return failed("bad gap");
      high = low;
    } else {
      const std::string_view a = body.substr(0, dash), b = body.substr(dash + 1);
      if (a.empty() && b.empty()) return failed("bad gap");
      if (!a.empty() && !number(a, low)) return failed("bad gap");
      if (b.empty()) {
        high = kUnboundedGap;
      } else if (!number(b, high)) {
        return failed("bad gap");
      }
      if (high < low) return failed("gap range ends before it begins");
    }
    // The unbounded mark is larger than the limit, so it has to be let through by name.
    if (low > kMaxBoundedGap || (high != kUnboundedGap && high > kMaxBoundedGap))
      return failed("gap too long");
    return addGap(s, low, high);
  }

  bool addGap(HexSignature& s, uint64_t low, uint64_t high) {
    // Gaps side by side are one gap.
    if (!s.elements.empty() && s.elements.back().kind == PatternElement::kGap) {
      PatternElement& last = s.elements.back();
      // "{2-4}{3}" becomes one gap of 5 to 7 bytes. The plain sum cannot wrap, as each low end and
      // the length of the text are limited.
      last.minGap += low;
      last.maxGap = addSpan(last.maxGap, high);
      return true;
    }
    // Merged gaps returned above, so only separate ones count towards the limit.
    if (++gaps_ > kMaxGaps) return failed("too many gaps");
    PatternElement e;
    e.kind = PatternElement::kGap;
    e.minGap = low;
    e.maxGap = high;
    // A gap's length lies in minGap and maxGap; the default width of 1 would be wrong for it.
    e.width = 0;
    s.elements.push_back(e);
    return true;
  }

  bool choice(HexSignature& s, bool negated) {
    const size_t close = text_.find(')', at_);
    if (close == std::string_view::npos) return failed("unclosed (");
    const std::string_view body = text_.substr(at_ + 1, close - at_ - 1);
    at_ = close + 1;
    PatternElement e;
    e.kind = PatternElement::kChoice;
    e.negated = negated;
    size_t start = 0;
    // For "aa|bb" the first round ends at the bar and moves start to 3; the second finds no bar,
    // takes the rest and leaves the loop.
    while (true) {
      const size_t bar = body.find('|', start);
      const std::string_view hex = body.substr(start, bar == std::string_view::npos ? bar : bar - start);
      if (hex.empty() || hex.size() % 2 != 0) return failed("bad alternative");
      std::string bytes;
      for (size_t i = 0; i < hex.size(); i += 2) {
        const int h = nibble(hex[i]), l = nibble(hex[i + 1]);
        if (h < 0 || l < 0) return failed("an alternative holds fixed bytes only");
        bytes.push_back(static_cast<char>(h << 4 | l));
      }
      // The element has a single width, taken from the first alternative, so all of them must
      // share it.
      if (!e.choices.empty() && bytes.size() != e.choices.front().size())
        return failed("alternatives of different lengths");
      e.choices.push_back(std::move(bytes));
      if (bar == std::string_view::npos) break;
      start = bar + 1;
    }
    // A negated choice may hold one alternative: "!(aa)" means any byte but 0xaa.
    if (e.choices.size() < 2 && !negated) return failed("one alternative only");
    e.width = static_cast<uint32_t>(e.choices.front().size());
    s.elements.push_back(std::move(e));
    return true;
  }

  // Measures each run of fully fixed bytes and keeps the longest; of equal runs the first wins,
  // since a later one must be strictly longer.
  static bool findAnchor(HexSignature& s) {
    size_t bestBegin = 0, bestLength = 0;
    for (size_t i = 0; i < s.elements.size();) {
      size_t j = i;
      while (j < s.elements.size() && s.elements[j].kind == PatternElement::kByte &&
             s.elements[j].mask == 0xFF)
        ++j;
      if (j - i > bestLength) {
        bestBegin = i;
        bestLength = j - i;
      }
      // Jumps past a measured run, or over the one element that could not start a run.
      i = j == i ? i + 1 : j;
    }
    if (bestLength < kMinPatternLength) return false;
    // Bytes cut off here stay in the element list behind anchorEnd and are counted in spanAfter.
    bestLength = std::min(bestLength, kMaxPatternLength);
    s.anchorBegin = bestBegin;
    s.anchorEnd = bestBegin + bestLength;
    for (size_t i = s.anchorBegin; i < s.anchorEnd; ++i)
      s.anchor.push_back(static_cast<char>(s.elements[i].value));
    // In "aabb{2-4}ccddeeff" the anchor is elements 3 to 6, so spanBefore is 1 + 1 + 4 = 6 and
    // spanAfter is 0.
    for (size_t i = 0; i < s.anchorBegin; ++i) s.spanBefore = addSpan(s.spanBefore, spanOf(s.elements[i]));
    for (size_t i = s.anchorEnd; i < s.elements.size(); ++i)
      s.spanAfter = addSpan(s.spanAfter, spanOf(s.elements[i]));
    return true;
  }

  std::string_view text_;
  std::string* error_;
  size_t at_ = 0;
  size_t gaps_ = 0;
};

}  // namespace

std::optional<HexSignature> parseHexSignature(std::string_view text, std::string* error) {
  return Parser(text, error).parse();
}

}  // namespace vdl
