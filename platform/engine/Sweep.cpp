#include "platform/engine/Sweep.h"

#include <algorithm>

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
    : data_(data), sink_(sink), location_(std::move(location)), covering_(covering) {}

bool PatternScanner::report(const vdl::Signature& s, uint64_t start) {
  Detection d;
  d.name = s.name;
  d.longName = s.threatClass == kQaviClassPua ? s.longName : std::string();
  d.threatClass = s.threatClass;
  d.subtype = s.threatClass == kQaviClassPua ? s.subtype : 0;
  // Only a marker in the file itself can be cut out of it.
  d.disinfectable = (s.flags & vdl::kDisinfect) != 0 && location_.empty();
  d.location = location_;
  d.offset = start;
  d.length = static_cast<uint32_t>(s.pattern.size());
  if (!covering_) return sink_.add(std::move(d));
  // Each threat once; a few are enough to tell.
  for (const Detection& held : held_)
    if (held.name == d.name) return true;
  if (held_.size() < kMaxHeld) held_.push_back(std::move(d));
  return true;
}

bool PatternScanner::feed(const uint8_t* bytes, size_t size) {
  if (sink_.ended()) return false;
  const uint64_t base = cursor_.position;
  const bool going = data_.automaton.feed(cursor_, bytes, size, [this](uint32_t id, uint64_t end) {
    const vdl::Signature& s = data_.signatures[id];
    const uint64_t start = end - s.pattern.size();
    if ((s.flags & vdl::kAnchored) && start != s.offset) return true;
    if (s.threatClass == kQaviClassPua && !sink_.pua()) return true;
    if (s.flags & vdl::kWholeContent) {
      if (start != 0) return true;
      whole_ = &s;
      wholeEnd_ = end;
      return true;
    }
    return report(s, start);
  });
  if (whole_) {
    if (base + size > vdl::kMaxWholeContent) {
      whole_ = nullptr;
    } else {
      for (uint64_t at = std::max(base, wholeEnd_); at < base + size && whole_; ++at)
        if (!isTrailingSpace(bytes[at - base])) whole_ = nullptr;
    }
  }
  return going;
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
  cursor_.position += size - fed;
  if (whole_) whole_ = nullptr;
  return !sink_.ended();
}

bool PatternScanner::finish() {
  if (whole_) {
    const vdl::Signature& s = *whole_;
    whole_ = nullptr;
    report(s, 0);
  }
  std::vector<Detection> held = std::move(held_);
  held_.clear();
  for (Detection& d : held)
    if (!sink_.add(std::move(d), true)) break;
  return !sink_.ended();
}

}  // namespace qavi
