#include "platform/engine/Sweep.h"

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

bool DetectionSink::add(Detection detection) {
  if (ended_) return false;
  if (!seen_.emplace(detection.location, detection.name).second) return true;
  if (detection.location.empty()) detection.file = hooks_.name();
  detections_->push_back(detection);
  // A stop asked for while a threat is reported ends the sweep; the threat stands.
  if (!hooks_.virusFound(detection) || !fullSweep_) ended_ = true;
  return !ended_;
}

PatternScanner::PatternScanner(const ThreatData& data, DetectionSink& sink, std::string location)
    : data_(data), sink_(sink), location_(std::move(location)) {}

bool PatternScanner::feed(const uint8_t* bytes, size_t size) {
  if (sink_.ended()) return false;
  return data_.automaton.feed(cursor_, bytes, size, [this](uint32_t id, uint64_t end) {
    const vdl::Signature& s = data_.signatures[id];
    const uint64_t start = end - s.pattern.size();
    if ((s.flags & vdl::kAnchored) && start != s.offset) return true;
    if (s.threatClass == kQaviClassPua && !sink_.pua()) return true;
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
    return sink_.add(std::move(d));
  });
}

}  // namespace qavi
