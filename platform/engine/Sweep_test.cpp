#include "platform/engine/Sweep.h"

#include <gtest/gtest.h>

#include <string>

namespace qavi {
namespace {

// Anchors of patterns that can only be decided at the end (a gap without
// end after the anchor, a place counted from the end) wait in great number;
// a stream then arriving in a great many small blocks (members of a gzip
// file one byte each) is still swept at a cost per block that does not grow
// with them, and what waits is decided at the end.
TEST(PatternScanner, AnchorsWaitingForTheEndCostSmallBlocksNothing) {
  struct Case {
    const char* what;
    std::string pattern;  // hexadecimal
    uint32_t flags;
    uint64_t offset;
  };
  // "WAITING-ANCHOR", then "END-MARK" anywhere after it or one byte after it.
  const Case cases[] = {
      {"a gap without end", "57414954494e472d414e43484f52*454e442d4d41524b", vdl::kHexPattern, 0},
      {"placed from the end", "57414954494e472d414e43484f52??454e442d4d41524b",
       vdl::kHexPattern | vdl::kAnchored | vdl::kFromEnd, 23},
  };
  for (const Case& c : cases) {
    ThreatData data;
    data.signatures.push_back({"Waiting", 1, 0, c.offset, c.flags, c.pattern, "", 0});
    buildMatchers(data);
    Options options;
    SweepHooks hooks(nullptr, nullptr, "");
    DetectionSink sink(options, hooks);
    PatternScanner scanner(data, sink, "");
    std::string anchors;
    // As many as may wait, but for the last one's.
    for (size_t i = 0; i + 1 < PatternScanner::kMaxCandidates; ++i) anchors += "WAITING-ANCHOR.";
    ASSERT_TRUE(scanner.feed(reinterpret_cast<const uint8_t*>(anchors.data()), anchors.size())) << c.what;
    const uint8_t dot = '.';
    for (size_t i = 0; i < (1u << 20); ++i) ASSERT_TRUE(scanner.feed(&dot, 1)) << c.what;
    const std::string end = "WAITING-ANCHOR.END-MARK";
    scanner.feed(reinterpret_cast<const uint8_t*>(end.data()), end.size());
    scanner.finish();
    ASSERT_EQ(sink.detections()->size(), 1u) << c.what;
    EXPECT_EQ(sink.detections()->front().name, "Waiting") << c.what;
  }
}

}  // namespace
}  // namespace qavi
