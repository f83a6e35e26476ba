#include "platform/engine/Sweep.h"

#include <gtest/gtest.h>

#include <string>

namespace qavi {
namespace {

// One signature's data and a scanner of one stream over it.
struct OneSignatureSweep {
  explicit OneSignatureSweep(vdl::Signature signature) {
    data.signatures.push_back(std::move(signature));
    buildMatchers(data);
  }
  bool feed(const std::string& bytes) {
    return scanner.feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }

  ThreatData data;
  Options options;
  SweepHooks hooks{nullptr, nullptr, ""};
  DetectionSink sink{options, hooks};
  PatternScanner scanner{data, sink, ""};
};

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
    OneSignatureSweep sweep({"Waiting", 1, 0, c.offset, c.flags, c.pattern, "", 0});
    std::string anchors;
    // As many as may wait, but for the last one's.
    for (size_t i = 0; i + 1 < PatternScanner::kMaxCandidates; ++i) anchors += "WAITING-ANCHOR.";
    ASSERT_TRUE(sweep.feed(anchors)) << c.what;
    const uint8_t dot = '.';
    for (size_t i = 0; i < (1u << 20); ++i) ASSERT_TRUE(sweep.scanner.feed(&dot, 1)) << c.what;
    sweep.feed("WAITING-ANCHOR.END-MARK");
    sweep.scanner.finish();
    ASSERT_EQ(sweep.sink.detections()->size(), 1u) << c.what;
    EXPECT_EQ(sweep.sink.detections()->front().name, "Waiting") << c.what;
  }
}

// A pattern placed from the end can only lie at the end: anchors of it
// stuffed into the stream by the thousand before the real one do not crowd
// that one out, whichever kind of pattern they are (an anchor alone, or one
// whose bytes around are verified).
TEST(PatternScanner, AnchorsStuffedBeforeTheEndDoNotHideTheOneThere) {
  const struct {
    const char* what;
    std::string pattern;  // hexadecimal: "WAITING-ANCHOR", or it and "END-MARK" a byte after
    uint64_t offset;
  } cases[] = {
      {"an anchor alone", "57414954494e472d414e43484f52", 23},
      {"an anchor and what follows it", "57414954494e472d414e43484f52??454e442d4d41524b", 23},
  };
  for (const auto& c : cases) {
    OneSignatureSweep sweep(
        {"AtTheEnd", 1, 0, c.offset, vdl::kHexPattern | vdl::kAnchored | vdl::kFromEnd, c.pattern, "", 0});
    std::string stream;
    for (size_t i = 0; i < 3 * PatternScanner::kMaxCandidates; ++i) stream += "WAITING-ANCHOR.";
    ASSERT_TRUE(sweep.feed(stream + "WAITING-ANCHOR.END-MARK")) << c.what;
    sweep.scanner.finish();
    ASSERT_EQ(sweep.sink.detections()->size(), 1u) << c.what;
    EXPECT_EQ(sweep.sink.detections()->front().name, "AtTheEnd") << c.what;
  }
}

}  // namespace
}  // namespace qavi
