#include "platform/engine/Sweep.h"

#include <algorithm>

#include "platform/engine/HexMatcher.h"

namespace qavi {

const CIQaviNotifyVtbl* SweepHooks::table() const {
  return notify_ ? reinterpret_cast<const CIQaviNotifyVtbl*>(static_cast<QaviUnknown*>(notify_)->lpVtbl)
                 : nullptr;
}

bool SweepHooks::fileFound() const {
  const CIQaviNotifyVtbl* t = table();
  return !t || !t->OnFileFound || t->OnFileFound(notify_, context_, name_) != QAVI_NOTIFY_STOP;
}

bool SweepHooks::okToContinue(uint64_t done, uint64_t total) const {
  const CIQaviNotifyVtbl* t = table();
  return !t || !t->OkToContinue || t->OkToContinue(notify_, context_, done, total, name_) != QAVI_NOTIFY_STOP;
}

bool SweepHooks::virusFound(const Detection& detection) const {
  const CIQaviNotifyVtbl* t = table();
  if (!t || !t->OnVirusFound) return true;
  void* result = newSweepResult(detection);
  const QAVI_RESULT answer = t->OnVirusFound(notify_, context_, &QUARIX_IID_SWEEPRESULTS, result);
  releaseFace(result);
  return answer != QAVI_NOTIFY_STOP;
}

void SweepHooks::errorFound(QAVI_RESULT code, const std::string& location) const {
  const CIQaviNotifyVtbl* t = table();
  if (!t || !t->OnErrorFound) return;
  void* error = newSweepError(code, location);
  t->OnErrorFound(notify_, context_, &QUARIX_IID_SWEEPERROR, error);
  releaseFace(error);
}

DetectionSink::DetectionSink(const Options& options, const SweepHooks& hooks)
    : hooks_(hooks), fullSweep_(options.flag("FullSweep")), pua_(options.flag("PuaDetection")) {}

bool DetectionSink::add(Detection detection, bool covering) {
  if (ended_) return false;
  if (covering) {
    const std::string& at = detection.location;
    for (const auto& [location, name] : seen_) {
      const bool inside = at.empty() || location == at ||
                          (location.size() > at.size() && location.compare(0, at.size(), at) == 0 &&
                           location[at.size()] == '/');
      if (inside && name == detection.name) return true;
    }
  }
  if (!seen_.emplace(detection.location, detection.name).second) return true;
  if (detection.location.empty()) detection.file = hooks_.name();
  detections_->push_back(detection);
  // A stop asked for while a threat is reported ends the sweep; the threat stands.
  if (!hooks_.virusFound(detection) || !fullSweep_) ended_ = true;
  return !ended_;
}

namespace {

// The white space a whole-content pattern may be followed by.
constexpr size_t kMaxHeld = 16;

bool isTrailingSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0x1A; }

}  // namespace

PatternScanner::PatternScanner(const ThreatData& data, DetectionSink& sink, std::string location,
                               bool covering)
    : data_(data), sink_(sink), location_(std::move(location)), covering_(covering) {
  if (!data_.hashes.empty()) digests_.emplace(data_.hashes);
}

bool PatternScanner::report(const vdl::Signature& s, uint64_t start, uint64_t length) {
  Detection d;
  d.name = s.name;
  d.longName = s.threatClass == kQaviClassPua ? s.longName : std::string();
  d.threatClass = s.threatClass;
  d.subtype = s.threatClass == kQaviClassPua ? s.subtype : 0;
  // Only a marker in the file itself can be cut out of it.
  d.disinfectable = (s.flags & vdl::kDisinfect) != 0 && location_.empty();
  d.location = location_;
  d.offset = start;
  d.length = static_cast<uint32_t>(length);
  if (!covering_) return sink_.add(std::move(d));
  // Each threat once; a few are enough to tell.
  for (const Detection& held : held_)
    if (held.name == d.name) return true;
  if (held_.size() < kMaxHeld) held_.push_back(std::move(d));
  return true;
}

bool PatternScanner::alreadyMatched(uint32_t id) const {
  return std::find(matched_.begin(), matched_.end(), id) != matched_.end();
}

bool PatternScanner::verify(const Candidate& c, std::optional<uint64_t> size) {
  if (alreadyMatched(c.id)) return true;
  const vdl::Signature& s = data_.signatures[c.id];
  const vdl::HexSignature& hex = data_.hexPatterns[data_.hexIndex[c.id]];
  uint64_t low = 0, high = UINT64_MAX;
  if (s.flags & vdl::kAnchored) {
    uint64_t from = s.offset;
    if (s.flags & vdl::kFromEnd) {
      if (!size || *size < s.offset) return true;
      from = *size - s.offset;
    }
    low = from;
    high = s.shift > UINT64_MAX - from ? UINT64_MAX : from + s.shift;
  }
  bool found = false;
  if (hex.elements.size() == hex.anchor.size()) {
    found = c.anchorStart >= low && c.anchorStart <= high;
  } else {
    const ByteWindow window{kept_.data(), keptBegin_, keptBegin_ + kept_.size()};
    found = matchesAround(hex, window, c.anchorStart, low, high, verifySteps_);
  }
  if (!found) return true;
  matched_.push_back(c.id);
  return report(s, c.anchorStart, hex.anchor.size());
}

bool PatternScanner::anchorFound(uint32_t id, uint64_t end) {
  if (alreadyMatched(id)) return true;
  const vdl::HexSignature& hex = data_.hexPatterns[data_.hexIndex[id]];
  const vdl::Signature& s = data_.signatures[id];
  Candidate c{id, end - hex.anchor.size(), UINT64_MAX};
  // Placed from the end: only the end tells where that is.
  if (!(s.flags & vdl::kFromEnd) && hex.spanAfter != vdl::kUnboundedGap)
    c.readyAt = hex.spanAfter > UINT64_MAX - end ? UINT64_MAX : end + hex.spanAfter;
  if (s.flags & vdl::kFromEnd) {
    // Only the end tells where it is to be, and the stream only grows: the
    // newest anchors are the ones that may still lie there. Past
    // kMaxCandidates the oldest goes, so that anchors stuffed early in a
    // stream cannot crowd out the one near its end.
    if (fromEnd_.size() >= kMaxCandidates) fromEnd_.pop_front();
    fromEnd_.push_back(c);
    return true;
  }
  // Past kMaxCandidates waiting, a new one is decided at once on the bytes
  // so far: a stream full of anchors costs bounded memory.
  const bool full = candidates_.size() >= kMaxCandidates;
  if (full || c.readyAt <= keptBegin_ + kept_.size() || !data_.keepsBytes) return verify(c, std::nullopt);
  candidates_.push_back(c);
  nextReadyAt_ = std::min(nextReadyAt_, c.readyAt);
  return true;
}

bool PatternScanner::verifyReady(uint64_t upTo, std::optional<uint64_t> size) {
  // Most blocks make nothing ready: they cost no pass over what waits.
  if (!size && upTo < nextReadyAt_) return true;
  bool going = true;
  std::vector<Candidate> waiting;
  for (const Candidate& c : candidates_) {
    if (c.readyAt <= upTo || size) {
      if (going) going = verify(c, size);
    } else {
      waiting.push_back(c);
    }
  }
  keepWaiting(std::move(waiting));
  if (size) {
    for (const Candidate& c : fromEnd_)
      if (going) going = verify(c, size);
    fromEnd_.clear();
  }
  return going;
}

void PatternScanner::keepWaiting(std::vector<Candidate> waiting) {
  candidates_ = std::move(waiting);
  nextReadyAt_ = UINT64_MAX;
  for (const Candidate& c : candidates_) nextReadyAt_ = std::min(nextReadyAt_, c.readyAt);
}

void PatternScanner::dropCandidatesBefore(uint64_t offset) {
  std::vector<Candidate> waiting;
  for (const Candidate& c : candidates_) {
    if (c.anchorStart >= offset) {
      waiting.push_back(c);
    } else {
      verify(c, std::nullopt);
    }
  }
  keepWaiting(std::move(waiting));
  // Placed from the end: an anchor alone needs no bytes to be decided then;
  // one that needs the bytes around it cannot be decided once they went.
  std::erase_if(fromEnd_, [this, offset](const Candidate& c) {
    const vdl::HexSignature& hex = data_.hexPatterns[data_.hexIndex[c.id]];
    return c.anchorStart < offset && hex.elements.size() != hex.anchor.size();
  });
}

void PatternScanner::keep(const uint8_t* bytes, size_t size) {
  if (kept_.size() + size > 2 * kKeptBytes) {
    // Bytes older than kKeptBytes go; anchors among them are decided now.
    const uint64_t end = keptBegin_ + kept_.size();
    const uint64_t newBegin = end - std::min<uint64_t>(kKeptBytes, kept_.size());
    dropCandidatesBefore(newBegin);
    kept_.erase(kept_.begin(), kept_.begin() + static_cast<ptrdiff_t>(newBegin - keptBegin_));
    keptBegin_ = newBegin;
  }
  kept_.insert(kept_.end(), bytes, bytes + size);
}

bool PatternScanner::feed(const uint8_t* bytes, size_t size) {
  if (sink_.ended()) return false;
  const uint64_t base = cursor_.position;
  if (digests_) digests_->update(bytes, size);
  if (data_.keepsBytes) keep(bytes, size);
  const bool going = data_.automaton.feed(cursor_, bytes, size, [this](uint32_t id, uint64_t end) {
    const vdl::Signature& s = data_.signatures[id];
    if (s.threatClass == kQaviClassPua && !sink_.pua()) return true;
    if (data_.hexIndex[id] != ThreatData::kNoHex) return anchorFound(id, end);
    const uint64_t start = end - s.pattern.size();
    if ((s.flags & vdl::kAnchored) && start != s.offset) return true;
    if (s.flags & vdl::kWholeContent) {
      if (start != 0) return true;
      whole_ = &s;
      wholeEnd_ = end;
      return true;
    }
    return report(s, start, s.pattern.size());
  });
  if (whole_) {
    if (base + size > vdl::kMaxWholeContent) {
      whole_ = nullptr;
    } else {
      for (uint64_t at = std::max(base, wholeEnd_); at < base + size && whole_; ++at)
        if (!isTrailingSpace(bytes[at - base])) whole_ = nullptr;
    }
  }
  if (!going) return false;
  return candidates_.empty() || verifyReady(base + size, std::nullopt);
}

bool PatternScanner::zeros(uint64_t size) {
  static const uint8_t kZeros[4096] = {};
  // Past the longest pattern of zeros the automaton's state no longer changes.
  uint64_t fed = 0;
  const uint64_t enough = 2 * vdl::kMaxPatternLength;
  while (fed < size && fed < enough) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof kZeros, std::min(size, enough) - fed));
    if (!feed(kZeros, n)) return false;
    fed += n;
  }
  if (fed < size) {
    if (digests_) digests_->zeros(size - fed);
    // The bytes held no longer run on: what waits is decided with them.
    dropCandidatesBefore(UINT64_MAX);
    if (sink_.ended()) return false;
    cursor_.position += size - fed;
    kept_.clear();
    keptBegin_ = cursor_.position;
  }
  if (whole_) whole_ = nullptr;
  return !sink_.ended();
}

bool PatternScanner::finish() {
  const uint64_t size = cursor_.position;
  verifyReady(UINT64_MAX, size);
  if (digests_) {
    if (const vdl::Signature* s = digests_->match(size)) report(*s, 0, 0);
    digests_.reset();
  }
  if (whole_) {
    const vdl::Signature& s = *whole_;
    whole_ = nullptr;
    report(s, 0, s.pattern.size());
  }
  std::vector<Detection> held = std::move(held_);
  held_.clear();
  for (Detection& d : held)
    if (!sink_.add(std::move(d), true)) break;
  return !sink_.ended();
}

}  // namespace qavi
