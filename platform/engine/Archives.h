#pragma once

// Archives inside a sweep: zip (stored and deflated members, data
// descriptors, zip64 sizes), gzip (several members) and tar (ustar, pax, GNU
// long names), nested up to a depth. Content is pushed through sinks: each
// sink looks at its first bytes and becomes a reader of the archive they
// start, or the pattern scan of plain bytes. Zip needs random access: at the
// top level the host's stream, inside another archive the member held in
// memory.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/engine/Options.h"
#include "platform/engine/Sweep.h"
#include "platform/engine/ThreatData.h"

namespace qavi {

struct ArchiveLimits {
  bool autoStop = false;    // "EnableAutoStop" "1": passing a limit ends the sweep
  uint64_t maxRatio = 250;  // expanded bytes per byte of the swept file
  uint64_t maxBytes = 512ull << 20;
  uint64_t maxMembers = 10000;
  uint64_t maxDepth = 8;  // without auto-stop, deeper content is swept as plain bytes
  static ArchiveLimits from(const Options& options);
};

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
  // result unless a threat is found; the host hears of each.
  void fail(QAVI_RESULT code, const std::string& location);
  // Counts decompressed bytes and members; false once a limit is passed
  // (with auto-stop), which ends the sweep as aborted.
  bool expanded(uint64_t bytes);
  bool member();
  // Deeper than the limit: with auto-stop the sweep ends; else plain bytes.
  bool tooDeep(int depth);
  // Asks the host between blocks of decompressed data.
  bool progress(uint64_t bytes);

  bool stopped() const { return aborted_ || sink_.ended(); }
  bool aborted() const { return aborted_; }
  void abort() { aborted_ = true; }
  QAVI_RESULT failure() const { return failure_; }

 private:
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
  QAVI_RESULT failure_ = QAVI_S_OK;
};

// Content pushed in pieces, then ended.
class ContentSink {
 public:
  virtual ~ContentSink() = default;
  // False when nothing more is wanted (the sweep stops, or this content ended).
  virtual bool write(const uint8_t* data, size_t size) = 0;
  virtual void finish() = 0;
};

// A sink for content at `location` ("" for the file itself), `depth`
// containers deep, that recognises the archive formats switched on.
std::unique_ptr<ContentSink> makeContentSink(SweepContext& context, std::string location, int depth);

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
