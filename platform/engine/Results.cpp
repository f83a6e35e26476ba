/*
 * Wraps detections, sweep errors and data-file reports in reference-counted COM-style objects that
 * a host reads through function tables. Each object copies its data when it is built, and its
 * static table functions turn the face pointer they receive back into the object through objectOf,
 * answering QAVI_E_POINTER when that gives null. Lists go out through one enumerator template,
 * which shares ownership of the list and builds a fresh item object for each element it returns.
 * The new... functions at the end are the way in for the rest of the engine, and detectionOfThreat
 * leads back from a threat face to its data.
 */
#include "platform/engine/Results.h"

#include "platform/engine/format/VdlFormat.h"

namespace qavi {
namespace {

// An enumerator over a shared list, giving a new item object per element.
template <class List, void* (*Make)(const List&, size_t)>
class ListEnum final : public Object {
 public:
  // The start position is there for clone; a fresh enumerator begins at 0. The list must not be
  // null, as next and skip dereference it unchecked.
  ListEnum(const QaviGuid& iid, std::shared_ptr<const List> list, size_t at = 0)
      : iid_(iid), list_(std::move(list)), at_(at) {}

  void* face(const QaviGuid& iid) override { return iid == IID_IUnknown || iid == iid_ ? &face_ : nullptr; }
  void* self() { return &face_; }

 private:
  // Fills up to count slots and moves on by as many. With 5 elements and at_ at 3, a request for 4
  // stores 2 items, sets fetched to 2, leaves at_ at 5 and returns QAVI_S_FALSE. A count of 0
  // gives QAVI_S_OK even at the end. Each stored item is a new object that the caller has to
  // release.
  static QAVI_RESULT next(void* self, uint32_t count, void** items, uint32_t* fetched) {
    auto* e = objectOf<ListEnum>(self);
    if (!e || !items) return QAVI_E_POINTER;
    uint32_t n = 0;
    while (n < count && e->at_ < e->list_->size()) items[n++] = Make(*e->list_, e->at_++);
    if (fetched) *fetched = n;
    return n == count ? QAVI_S_OK : QAVI_S_FALSE;
  }
  static QAVI_RESULT skip(void* self, uint32_t count) {
    auto* e = objectOf<ListEnum>(self);
    if (!e) return QAVI_E_POINTER;
    // Cannot wrap below zero, because next and skip both stop at_ at the list's size. This relies
    // on the list not shrinking while an enumerator holds it.
    const size_t left = e->list_->size() - e->at_;
    e->at_ += std::min<size_t>(count, left);
    // A skip past the end still moves to the end: with 2 left, skipping 4 moves by 2 and returns
    // QAVI_S_FALSE, while skipping exactly 2 is a full success.
    return count <= left ? QAVI_S_OK : QAVI_S_FALSE;
  }
  static QAVI_RESULT reset(void* self) {
    auto* e = objectOf<ListEnum>(self);
    if (!e) return QAVI_E_POINTER;
    e->at_ = 0;
    return QAVI_S_OK;
  }
  // The copy starts at the current position and shares the list, not its elements; afterwards the
  // two advance independently.
  static QAVI_RESULT clone(void* self, void** out) {
    auto* e = objectOf<ListEnum>(self);
    if (!e || !out) return QAVI_E_POINTER;
    *out = (new ListEnum(e->iid_, e->list_, e->at_))->self();
    return QAVI_S_OK;
  }
  static constexpr QaviEnumVtbl kTable = {
      faceQueryInterface, faceAddRef, faceRelease, next, skip, reset, clone};

  // Built with this object's own address, so a new object has to come from the constructor, as in
  // clone; a memberwise copy would carry a face tied to the old object.
  Face face_{&kTable, this};
  QaviGuid iid_;
  std::shared_ptr<const List> list_;
  size_t at_;
};

class SweepResult final : public Object {
 public:
  explicit SweepResult(Detection d) : detection_(std::move(d)) {}
  void* face(const QaviGuid& iid) override {
    // IID_IUnknown gets result_ even on an object that also offers identity_, so the object has a
    // single identity pointer to compare.
    if (iid == IID_IUnknown || iid == QUARIX_IID_SWEEPRESULTS) return &result_;
    // The identity face exists only for the PUA class; for other classes the request falls through
    // to null although identity_ is constructed anyway.
    if (iid == QUARIX_IID_IDENTITY_EXT && detection_.threatClass == kQaviClassPua) return &identity_;
    return nullptr;
  }
  void* self() { return &result_; }
  const Detection& detection() const { return detection_; }

 private:
  static const Detection* of(void* self) {
    auto* r = objectOf<SweepResult>(self);
    return r ? &r->detection_ : nullptr;
  }
  // Shared body of the plain value getters: checks both pointers, then stores what the value
  // function returns. Callers spell out T because it cannot be deduced from a lambda, which
  // converts to the function pointer only once T is fixed.
  template <class T>
  static QAVI_RESULT put(void* self, T* out, T (*value)(const Detection&)) {
    const Detection* d = of(self);
    if (!d || !out) return QAVI_E_POINTER;
    *out = value(*d);
    return QAVI_S_OK;
  }
  static QAVI_RESULT disinfectable(void* self, int32_t* out) {
    return put<int32_t>(self, out, [](const Detection& d) { return int32_t(d.disinfectable ? 1 : 0); });
  }
  static QAVI_RESULT threatClass(void* self, int32_t* out) {
    return put<int32_t>(self, out, [](const Detection& d) { return d.threatClass; });
  }
  static QAVI_RESULT name(void* self, uint32_t size, char* buffer, uint32_t* length) {
    const Detection* d = of(self);
    return d ? copyText(d->name, size, buffer, length) : QAVI_E_POINTER;
  }
  static QAVI_RESULT location(void* self, uint32_t size, char* buffer, uint32_t* length) {
    const Detection* d = of(self);
    return d ? copyText(d->location, size, buffer, length) : QAVI_E_POINTER;
  }
  static QAVI_RESULT offset(void* self, uint64_t* out) {
    return put<uint64_t>(self, out, [](const Detection& d) { return d.offset; });
  }
  // Our markers are whole in one place: no full sweep needed, one component.
  static QAVI_RESULT fullSweepRequired(void* self, int32_t* out) {
    return put<int32_t>(self, out, [](const Detection&) { return int32_t(0); });
  }
  static QAVI_RESULT singleComponent(void* self, int32_t* out) {
    return put<int32_t>(self, out, [](const Detection&) { return int32_t(1); });
  }
  // Same lookup as faceQueryInterface, so a PUA detection yields its identity face here too.
  static QAVI_RESULT extension(void* self, const QaviGuid* iid, void** out) {
    return faceQueryInterface(self, iid, out);
  }
  static QAVI_RESULT longName(void* self, uint32_t size, char* buffer, uint32_t* length) {
    const Detection* d = of(self);
    if (!d) return QAVI_E_POINTER;
    // Size 0 with no buffer is a length query: it reports the string's size without a terminator,
    // and here length is mandatory. Other combinations go to copyText.
    if (size == 0 && !buffer) {
      if (!length) return QAVI_E_POINTER;
      *length = static_cast<uint32_t>(d->longName.size());
      return QAVI_S_OK;
    }
    return copyText(d->longName, size, buffer, length);
  }
  static QAVI_RESULT subType(void* self, int32_t* out) {
    return put<int32_t>(self, out, [](const Detection& d) { return d.subtype; });
  }

  // Hosts call by slot position, so entries must stay in the interface's order, and a method not
  // offered needs notImplemented to hold its place.
  static constexpr QaviSweepResultVtbl kResultTable = {
      faceQueryInterface, faceAddRef, faceRelease,    disinfectable,  threatClass,       name,
      location,           offset,     notImplemented, notImplemented, fullSweepRequired, singleComponent,
      notImplemented,     extension};
  static constexpr QaviIdentityVtbl kIdentityTable = {
      faceQueryInterface, faceAddRef,     faceRelease, notImplemented, notImplemented,
      notImplemented,     notImplemented, longName,    notImplemented, subType};

  Detection detection_;
  Face result_{&kResultTable, this};
  Face identity_{&kIdentityTable, this};
};

class SweepError final : public Object {
 public:
  SweepError(QAVI_RESULT code, std::string location) : code_(code), location_(std::move(location)) {}
  void* face(const QaviGuid& iid) override {
    return iid == IID_IUnknown || iid == QUARIX_IID_SWEEPERROR ? &face_ : nullptr;
  }
  void* self() { return &face_; }

 private:
  static QAVI_RESULT code(void* self, QAVI_RESULT* out) {
    auto* e = objectOf<SweepError>(self);
    if (!e || !out) return QAVI_E_POINTER;
    *out = e->code_;
    return QAVI_S_OK;
  }
  static QAVI_RESULT location(void* self, uint32_t size, char* buffer, uint32_t* length) {
    auto* e = objectOf<SweepError>(self);
    return e ? copyText(e->location_, size, buffer, length) : QAVI_E_POINTER;
  }
  static constexpr QaviSweepErrorVtbl kTable = {faceQueryInterface, faceAddRef, faceRelease, code, location};
  Face face_{&kTable, this};
  QAVI_RESULT code_;
  std::string location_;
};

class DataFileItem final : public Object {
 public:
  explicit DataFileItem(DataFileReport report) : report_(std::move(report)) {}
  void* face(const QaviGuid& iid) override {
    return iid == IID_IUnknown || iid == QUARIX_IID_IDEDETAILS ? &face_ : nullptr;
  }
  void* self() { return &face_; }

 private:
  static const DataFileReport* of(void* self) {
    auto* f = objectOf<DataFileItem>(self);
    return f ? &f->report_ : nullptr;
  }
  static QAVI_RESULT name(void* self, uint32_t size, char* buffer, uint32_t* length) {
    const DataFileReport* r = of(self);
    return r ? copyText(r->path, size, buffer, length) : QAVI_E_POINTER;
  }
  static QAVI_RESULT type(void* self, uint32_t* out) {
    const DataFileReport* r = of(self);
    if (!r || !out) return QAVI_E_POINTER;
    *out = r->type;
    return QAVI_S_OK;
  }
  static QAVI_RESULT state(void* self, uint32_t* out) {
    const DataFileReport* r = of(self);
    if (!r || !out) return QAVI_E_POINTER;
    *out = r->state;
    return QAVI_S_OK;
  }
  // The weekday is computed from the stored date and goes third, ahead of the day of the month.
  // The last four fields are zero, since a report carries no time of day.
  static QAVI_RESULT date(void* self, QaviDate* out) {
    const DataFileReport* r = of(self);
    if (!r || !out) return QAVI_E_POINTER;
    *out = QaviDate{static_cast<uint16_t>(r->date.year),
                    static_cast<uint16_t>(r->date.month),
                    static_cast<uint16_t>(vdl::dayOfWeek(r->date)),
                    static_cast<uint16_t>(r->date.day),
                    0,
                    0,
                    0,
                    0};
    return QAVI_S_OK;
  }
  static constexpr QaviDataFileVtbl kTable = {
      faceQueryInterface, faceAddRef, faceRelease, name, type, state, date};
  Face face_{&kTable, this};
  DataFileReport report_;
};

class Threat final : public Object {
 public:
  explicit Threat(Detection d) : detection_(std::move(d)) {}
  void* face(const QaviGuid& iid) override {
    return iid == IID_IUnknown || iid == QUARIX_IID_QAVITHREAT ? &face_ : nullptr;
  }
  void* self() { return &face_; }
  const Detection& detection() const { return detection_; }
  // Recognises a face by the address of its table. COM objects begin with their table pointer, so
  // one of another type can be compared and refused before objectOf treats it as a Threat.
  static bool isThreatFace(void* self) {
    return self && static_cast<Face*>(self)->lpVtbl == static_cast<const void*>(&kTable);
  }

 private:
  static QAVI_RESULT name(void* self, uint32_t size, char* buffer, uint32_t* length) {
    auto* t = objectOf<Threat>(self);
    return t ? copyText(t->detection_.name, size, buffer, length) : QAVI_E_POINTER;
  }
  static QAVI_RESULT threatClass(void* self, int32_t* out) {
    auto* t = objectOf<Threat>(self);
    if (!t || !out) return QAVI_E_POINTER;
    *out = t->detection_.threatClass;
    return QAVI_S_OK;
  }
  static QAVI_RESULT location(void* self, uint32_t size, char* buffer, uint32_t* length) {
    auto* t = objectOf<Threat>(self);
    return t ? copyText(t->detection_.location, size, buffer, length) : QAVI_E_POINTER;
  }
  static constexpr QaviThreatVtbl kTable = {faceQueryInterface, faceAddRef, faceRelease, name,
                                            threatClass,        location};
  Face face_{&kTable, this};
  Detection detection_;
};

void* makeSweepResult(const Detections& list, size_t at) { return newSweepResult(list[at]); }
void* makeDataFile(const std::vector<DataFileReport>& list, size_t at) {
  return (new DataFileItem(list[at]))->self();
}
void* makeThreat(const Detections& list, size_t at) { return (new Threat(list[at]))->self(); }

}  // namespace

// Also used outside enumeration: SweepHooks::virusFound makes one per report and releases it once
// the callback returns, so a host that wants it longer must add its own reference.
void* newSweepResult(const Detection& detection) { return (new SweepResult(detection))->self(); }

void* newSweepResultsEnum(std::shared_ptr<const Detections> detections) {
  return (new ListEnum<Detections, makeSweepResult>(QUARIX_IID_ENUM_SWEEPRESULTS2, std::move(detections)))
      ->self();
}

void* newDataFileEnum(std::shared_ptr<const ThreatData> data) {
  // Aliasing pointer: it points at the files member but shares ownership of the whole ThreatData,
  // so the data stays alive as long as the enumerator or a clone of it does. The data must not be
  // null.
  std::shared_ptr<const std::vector<DataFileReport>> files(data, &data->files);
  return (new ListEnum<std::vector<DataFileReport>, makeDataFile>(QUARIX_IID_ENUM_IDEDETAILS,
                                                                  std::move(files)))
      ->self();
}

void* newSweepError(QAVI_RESULT code, std::string location) {
  return (new SweepError(code, std::move(location)))->self();
}

void* newThreatEnum(std::shared_ptr<const Detections> detections) {
  return (new ListEnum<Detections, makeThreat>(QUARIX_IID_ENUM_QAVITHREAT, std::move(detections)))->self();
}

// The result points into the threat object and is valid only while that object lives; copy the
// detection before releasing the face.
const Detection* detectionOfThreat(void* threat) {
  return Threat::isThreatFace(threat) ? &objectOf<Threat>(threat)->detection() : nullptr;
}

}  // namespace qavi
