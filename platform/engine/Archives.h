#pragma once

// Archives inside a sweep: zip (stored and deflated members, data
// descriptors, zip64 sizes), gzip (several members) and tar (ustar, pax
// path and size, GNU long names and sparse members, base-256 numbers),
// nested up to a depth. Content is pushed through sinks: each sink looks at
// its first bytes and becomes a reader of the archive they start, beside the
// pattern scan of the same bytes, which every content gets whatever it is.
// Zip needs random access: at the top level the host's stream, inside
// another archive the member held in memory.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/engine/Options.h"
#include "platform/engine/Sweep.h"
#include "platform/engine/ThreatData.h"

namespace qavi {

struct ArchiveLimits {
  bool autoStop = false;    // "EnableAutoStop" "1": members, bytes and ratio count
  uint64_t maxRatio = 250;  // expanded bytes per byte of the swept file
  uint64_t maxBytes = 512ull << 20;
  uint64_t maxMembers = 10000;  // members that expand
  uint64_t maxDepth = 8;        // always: deeper content is plain bytes only
  static ArchiveLimits from(const Options& options);
};

// The limits in the order of their results.
enum class Limit { kNone, kDepth, kMembers, kBytes, kRatio };
QAVI_RESULT limitResult(Limit limit);

// The state of one sweep across all its archives.
class SweepContext {
 public:
  SweepContext(const ThreatData& data, const Options& options, const SweepHooks& hooks, DetectionSink& sink,
               uint64_t fileSize);

  const ThreatData& data() const { return data_; }
  const Options& options() const { return options_; }
  DetectionSink& sink() { return sink_; }
  const ArchiveLimits& limits() const { return limits_; }

  // A member that cannot be read: the first such failure is the sweep's
  // result unless a threat is found or a limit reached; the host hears of each.
  void fail(QAVI_RESULT code, const std::string& location);
  // Counts decompressed bytes and expanding members; false once a limit is
  // passed (with auto-stop): from then on nothing more is expanded.
  bool expanded(uint64_t bytes);
  bool member();
  // Deeper than the depth limit: not to be opened, only searched as bytes.
  bool tooDeep(int depth);
  // Asks the host between blocks of decompressed data.
  bool progress(uint64_t bytes);

  // The whole sweep ends: the host asked, or the detections are enough.
  bool stopped() const { return aborted_ || sink_.ended(); }
  // Archives may still be opened and expanded.
  bool expanding() const { return !stopped() && !expansionLimited_; }
  bool aborted() const { return aborted_; }
  void abort() { aborted_ = true; }
  QAVI_RESULT failure() const { return failure_; }
  // The first limit reached, or kNone.
  Limit limit() const { return limit_; }

 private:
  void reach(Limit limit);

  const ThreatData& data_;
  const Options& options_;
  const SweepHooks& hooks_;
  DetectionSink& sink_;
  ArchiveLimits limits_;
  uint64_t fileSize_;
  uint64_t expanded_ = 0;
  uint64_t members_ = 0;
  uint64_t sinceProgress_ = 0;
  uint64_t progressDone_ = 0;
  bool aborted_ = false;
  bool expansionLimited_ = false;
  Limit limit_ = Limit::kNone;
  QAVI_RESULT failure_ = QAVI_S_OK;
};

// Content pushed in pieces, then ended.
class ContentSink {
 public:
  virtual ~ContentSink() = default;
  // False when nothing more is wanted (the sweep stops, or this reader ended).
  virtual bool write(const uint8_t* data, size_t size) = 0;
  // A run of zero bytes (a hole of a sparse member); by default written out
  // when short, else the reader ends there.
  virtual bool hole(uint64_t size);
  virtual void finish() = 0;
};

// A sink for content at `location` ("" for the file itself), `depth`
// containers deep, that recognises the archive formats switched on.
std::unique_ptr<ContentSink> makeContentSink(SweepContext& context, std::string location, int depth);
// The pattern scan of plain bytes; `covering`: the bytes of a container whose
// members are read too, so a threat already found in them is not told again.
std::unique_ptr<ContentSink> makePlainSink(SweepContext& context, std::string location, bool covering);
// A tar reader handing its members to content sinks.
std::unique_ptr<ContentSink> makeTarSink(SweepContext& context, std::string location, int depth);
std::string joinLocation(const std::string& location, const std::string& name);

// Random access to a zip container.
class RandomAccess {
 public:
  virtual ~RandomAccess() = default;
  virtual uint64_t size() const = 0;
  // Reads exactly `size` bytes at `offset`; false when it cannot.
  virtual bool readAt(uint64_t offset, uint8_t* buffer, size_t size) = 0;
};

bool isZipStart(const uint8_t* data, size_t size);
// Sweeps the members of a zip container.
void sweepZip(RandomAccess& source, SweepContext& context, const std::string& location, int depth);
void sweepZipBytes(std::string_view bytes, SweepContext& context, const std::string& location, int depth);

}  // namespace qavi
