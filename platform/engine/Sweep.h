#pragma once

// One sweep: the host's notify callbacks, the detections found so far and
// the pattern scan of a stream of bytes, fed block by block.

#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/engine/HexMatcher.h"
#include "platform/engine/Options.h"
#include "platform/engine/Results.h"
#include "platform/engine/ThreatData.h"

namespace qavi {

// The host's notify object as registered, or none.
class SweepHooks {
 public:
  SweepHooks(void* notify, void* context, const char* name)
      : notify_(notify), context_(context), name_(name) {}
  // Each answers false when the host asks to stop.
  bool fileFound() const;
  bool okToContinue(uint64_t done, uint64_t total) const;
  bool virusFound(const Detection& detection) const;
  void errorFound(QAVI_RESULT code, const std::string& location) const;
  // The name the host gave the sweep ("" when none).
  const char* name() const { return name_ ? name_ : ""; }

 private:
  const CIQaviNotifyVtbl* table() const;
  void* notify_;
  void* context_;
  const char* name_;
};

// What a sweep found, and whether it is to end.
class DetectionSink {
 public:
  DetectionSink(const Options& options, const SweepHooks& hooks);
  // Keeps a new detection (each threat once per place) and tells the host;
  // false when the sweep is to end: not a full sweep, or the host said stop.
  // `covering`: found in a container's own bytes, so left out when the same
  // threat was already found at that place or inside it.
  bool add(Detection detection, bool covering = false);
  bool ended() const { return ended_; }
  bool pua() const { return pua_; }
  std::shared_ptr<const Detections> detections() const { return detections_; }
  bool empty() const { return detections_->empty(); }
  // A read-only sweep hands out no clean-up data.
  void markReadOnly() {
    for (Detection& d : *detections_) d.disinfectable = false;
  }

 private:
  const SweepHooks& hooks_;
  bool fullSweep_;
  bool pua_;
  bool ended_ = false;
  std::shared_ptr<Detections> detections_ = std::make_shared<Detections>();
  std::set<std::pair<std::string, std::string>> seen_;  // (location, name)
};

// The byte patterns of the data over one stream of bytes (a file, or one
// archive member), in any number of blocks. Over a container whose members
// are read too (`covering`), what it finds is told only at the end, so that
// a threat is told where it lies inside, and never twice.
//
// A hexadecimal pattern is verified around each place its anchor is found,
// once the bytes it may reach have gone by (or at the end): the scanner then
// keeps the last bytes of the stream (at least kKeptBytes). Whole-file
// hashes are decided at the end, from digests taken of the same blocks.
class PatternScanner {
 public:
  PatternScanner(const ThreatData& data, DetectionSink& sink, std::string location, bool covering = false);
  // False when the sweep is to end.
  bool feed(const uint8_t* bytes, size_t size);
  // `size` zero bytes, at a cost bounded by the longest pattern.
  bool zeros(uint64_t size);
  // The end of the stream: whole-content patterns are decided here.
  bool finish();
  uint64_t position() const { return cursor_.position; }

  static constexpr size_t kKeptBytes = size_t(2) << 20;
  static constexpr size_t kMaxCandidates = 4096;

 private:
  // An anchor found whose pattern is verified once `readyAt` bytes went by.
  struct Candidate {
    uint32_t id;
    uint64_t anchorStart;
    uint64_t readyAt;
  };
  bool report(const vdl::Signature& s, uint64_t start, uint64_t length);
  bool anchorFound(uint32_t id, uint64_t end);
  // Verifies a candidate with the bytes held; `size` is the stream's size
  // when known (at the end).
  bool verify(const Candidate& c, std::optional<uint64_t> size);
  bool verifyReady(uint64_t upTo, std::optional<uint64_t> size);
  void keep(const uint8_t* bytes, size_t size);
  // Decides the candidates whose anchors lie before `offset` with the bytes
  // held now, as those bytes go.
  void dropCandidatesBefore(uint64_t offset);
  void keepWaiting(std::vector<Candidate> waiting);
  bool alreadyMatched(uint32_t id) const;

  const ThreatData& data_;
  DetectionSink& sink_;
  std::string location_;
  bool covering_;
  Automaton::Cursor cursor_;
  std::vector<Detection> held_;  // covering: told at the end
  // A whole-content pattern matched at 0, while only white space follows.
  const vdl::Signature* whole_ = nullptr;
  uint64_t wholeEnd_ = 0;
  // Hexadecimal patterns: the bytes held, from stream offset keptBegin_.
  std::vector<uint8_t> kept_;
  uint64_t keptBegin_ = 0;
  std::vector<Candidate> candidates_;
  uint64_t nextReadyAt_ = UINT64_MAX;  // the earliest readyAt of candidates_
  // Anchors of patterns placed from the end, decided at the end: the newest
  // kMaxCandidates of them, oldest first.
  std::deque<Candidate> fromEnd_;
  std::vector<uint32_t> matched_;                 // hexadecimal patterns told already
  uint64_t verifySteps_ = kVerifyStepsPerStream;  // what a hostile stream can cost
  std::optional<StreamDigests> digests_;
};

}  // namespace qavi
