// A hexadecimal pattern from the fuzzer, parsed and swept over bytes from the
// fuzzer as a threat-data signature would be, so a crafted pattern can cost
// only bounded time and memory. Over a short stream the scanner's answer is
// checked against a plain search of every start.
//
// Input: flags, offset, shift, repeats, then the pattern's text up to the
// first line feed, then the stream's bytes (repeated to make long streams:
// a repeats byte from 128 on makes up to some 16000 copies).
//   flags bit 0: placed at `offset` (to `offset` + `shift`)
//         bit 1: placed from the end
//         bit 2: fed in blocks of one to eight bytes instead of in one

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/Options.h"
#include "platform/engine/Sweep.h"
#include "platform/engine/ThreatData.h"

namespace {

using vdl::PatternElement;

// Whether elements [i, end) match from `pos`, by a table of every
// (element, position): small inputs only.
class Reference {
 public:
  Reference(const vdl::HexSignature& s, std::string_view bytes)
      : e_(s.elements), b_(bytes), memo_((e_.size() + 1) * (bytes.size() + 1), kUnknown) {}

  bool matchesFrom(size_t i, size_t pos) {
    if (i == e_.size()) return true;
    char& slot = memo_[i * (b_.size() + 1) + pos];
    if (slot != kUnknown) return slot == kYes;
    bool found = false;
    const PatternElement& e = e_[i];
    if (e.kind == PatternElement::kByte) {
      found = pos < b_.size() && (uint8_t(b_[pos]) & e.mask) == e.value && matchesFrom(i + 1, pos + 1);
    } else if (e.kind == PatternElement::kChoice) {
      if (b_.size() - pos >= e.width) {
        bool any = false;
        for (const std::string& c : e.choices) any = any || b_.compare(pos, e.width, c) == 0;
        found = any != e.negated && matchesFrom(i + 1, pos + e.width);
      }
    } else {
      for (uint64_t g = e.minGap; !found && g <= e.maxGap && g <= b_.size() - pos; ++g)
        found = matchesFrom(i + 1, pos + g);
    }
    slot = found ? kYes : kNo;
    return found;
  }

 private:
  static constexpr char kUnknown = 0, kYes = 1, kNo = 2;
  const std::vector<PatternElement>& e_;
  std::string_view b_;
  std::vector<char> memo_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t flags = data[0];
  const uint64_t offset = data[1], shift = data[2];
  // Half the inputs short, where the plain search checks them; half long.
  const size_t repeats = data[3] < 128 ? 1 + data[3] % 4 : 1 + size_t(data[3] - 128) * 128;
  const std::string_view rest(reinterpret_cast<const char*>(data + 4), size - 4);
  const size_t newline = rest.find('\n');
  if (newline == std::string_view::npos) return 0;
  const std::string_view text = rest.substr(0, newline), sample = rest.substr(newline + 1);

  auto threats = std::make_unique<qavi::ThreatData>();
  vdl::Signature s{"Fuzz.Hex", 1, 0, offset, vdl::kHexPattern, std::string(text), "", shift};
  if (flags & 1) s.flags |= vdl::kAnchored;
  if ((flags & 3) == 3) s.flags |= vdl::kFromEnd;
  threats->signatures.push_back(s);
  qavi::buildMatchers(*threats);
  if (threats->hexPatterns.empty()) return 0;

  std::string stream;
  for (size_t i = 0; i < repeats; ++i) stream.append(sample);

  qavi::Options options;
  options.set("FullSweep", 3, "1");
  qavi::SweepHooks hooks(nullptr, nullptr, "");
  qavi::DetectionSink sink(options, hooks);
  qavi::PatternScanner scanner(*threats, sink, "");
  const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
  if (flags & 4) {
    for (size_t at = 0, step = 1; at < stream.size(); at += step, step = step % 8 + 1)
      scanner.feed(bytes + at, std::min(step, stream.size() - at));
  } else {
    scanner.feed(bytes, stream.size());
  }
  scanner.finish();
  const bool found = !sink.empty();

  // The plain search, where it is cheap.
  const vdl::HexSignature& hex = threats->hexPatterns.front();
  if (stream.size() > 512 || hex.elements.size() * (stream.size() + 1) > (1u << 20)) return 0;
  Reference reference(hex, stream);
  uint64_t low = 0, high = stream.size();
  if (s.flags & vdl::kAnchored) {
    low = s.flags & vdl::kFromEnd ? stream.size() - std::min<uint64_t>(offset, stream.size()) : offset;
    if ((s.flags & vdl::kFromEnd) && offset > stream.size()) high = 0, low = 1;  // no place
    else high = std::min<uint64_t>(low + shift, stream.size());
  }
  bool expected = false;
  for (uint64_t start = low; !expected && start <= high; ++start) expected = reference.matchesFrom(0, start);
  if (found != expected) {
    std::fprintf(stderr, "scanner %s, reference %s\n", found ? "matched" : "did not match",
                 expected ? "matches" : "does not match");
    std::abort();
  }
  return 0;
}
