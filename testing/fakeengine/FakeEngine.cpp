/*
 * Plays the engine library for tests: objects with C function tables whose answers come from a
 * script that the test can change at run time. A class object leads to a factory, the factory to
 * engine objects, and a sweep on one of those to an enumerator of findings; the archive side goes
 * from a container to its list and the list's types. The script, the call log, the written
 * settings and the count of live objects belong to one FakeEngine and are guarded by its mutex.
 * Objects keep a reference to that FakeEngine, so it has to outlive them.
 */
#include "testing/fakeengine/FakeEngine.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <thread>
#include <utility>

#include "platform/engine/Com.h"

namespace fakeengine {
namespace {

using qavi::Face;
using qavi::faceAddRef;
using qavi::faceQueryInterface;
using qavi::faceRelease;
using qavi::notImplemented;
using qavi::objectOf;

// Every object of the fake counts itself alive with its engine.
class FakeObject : public qavi::Object {
 public:
  // The count goes up here and down in the destructor, so a reference that the host forgets to
  // release shows up as a live object.
  explicit FakeObject(FakeEngine& engine) : engine_(engine) { engine_.objectMade(); }
  ~FakeObject() override { engine_.objectGone(); }

 protected:
  FakeEngine& engine_;
};

// A new object's face; the object owns itself from here (its last Release ends it).
template <class T, class... Args>
void* make(Args&&... args) {
  // The new object starts with one reference, which belongs to the caller; code that hands the
  // object on through QueryInterface has to release that first one itself.
  auto object = std::make_unique<T>(std::forward<Args>(args)...);
  return object.release()->self();
}

QAVI_RESULT copyOut(const std::string& text, uint32_t size, char* buffer, uint32_t* length) {
  return qavi::copyText(text, size, buffer, length);
}

// ---- enumerators -----------------------------------------------------------

class FakeEnum final : public FakeObject {
 public:
  // Takes over one reference to each item; the caller must not release them afterwards. The two
  // results let a script make Reset or Next fail.
  FakeEnum(FakeEngine& engine, std::vector<void*> items, QAVI_RESULT resetResult = QAVI_S_OK,
           QAVI_RESULT nextFailure = QAVI_S_OK)
      : FakeObject(engine), items_(std::move(items)), resetResult_(resetResult), nextFailure_(nextFailure) {}
  ~FakeEnum() override {
    // Ends only the enumerator's own references. Items given out by Next carry a further one and
    // live on with the caller.
    for (void* item : items_) faceRelease(item);
  }
  void* face(const QaviGuid& iid) override { return iid == IID_IUnknown ? &face_ : nullptr; }
  void* self() { return &face_; }

 private:
  static FakeEnum* of(void* self) { return objectOf<FakeEnum>(self); }
  // Gives up to `count` items from the current position. With three items and a count of 2, the
  // first call gives two and S_OK, the second gives one, a null and S_FALSE, and the third gives
  // two nulls and S_FALSE.
  static QAVI_RESULT next(void* self, uint32_t count, void** items, uint32_t* fetched) {
    FakeEnum* e = of(self);
    if (fetched) *fetched = 0;
    if (!items) return QAVI_E_POINTER;
    // A scripted failure comes before any item is touched: the position stays, and the caller sees
    // a fetched count of 0.
    if (e->nextFailure_ < 0) return e->nextFailure_;
    uint32_t given = 0;
    while (given < count && e->at_ < e->items_.size()) {
      void* item = e->items_[e->at_++];
      // The caller gets a reference of its own, while the enumerator keeps its one, so the same
      // item can be given again after a reset.
      faceAddRef(item);
      items[given++] = item;
    }
    // The unused places are cleared so that a caller walking the whole array meets null and not
    // stale pointers.
    for (uint32_t i = given; i < count; ++i) items[i] = nullptr;
    if (fetched) *fetched = given;
    return given == count ? QAVI_S_OK : QAVI_S_FALSE;
  }
  static QAVI_RESULT skip(void* self, uint32_t count) {
    FakeEnum* e = of(self);
    // Stops at the end of the list, so a Next after too long a skip finds nothing instead of
    // reading past the items.
    e->at_ = std::min(e->items_.size(), e->at_ + count);
    return QAVI_S_OK;
  }
  static QAVI_RESULT reset(void* self) {
    FakeEnum* e = of(self);
    // A reset scripted to fail leaves the position where it was, so the items already passed are
    // not given again.
    if (e->resetResult_ >= 0) e->at_ = 0;
    return e->resetResult_;
  }
  static QAVI_RESULT clone(void*, void** out) {
    if (out) *out = nullptr;
    return QAVI_E_NOTIMPL;
  }
  // Callers reach these functions by their place in the table, so the order has to follow the
  // table's type exactly. The same holds for the other tables below.
  static constexpr QaviEnumVtbl kTable = {
      faceQueryInterface, faceAddRef, faceRelease, next, skip, reset, clone};
  // Pairs the table with the object behind it. The static functions receive the address of this
  // face as `self` and get back to their object through it.
  Face face_{&kTable, this};
  std::vector<void*> items_;
  size_t at_ = 0;
  QAVI_RESULT resetResult_;
  QAVI_RESULT nextFailure_;
};

// ---- data files ------------------------------------------------------------

class FakeDataFile final : public FakeObject {
 public:
  FakeDataFile(FakeEngine& engine, DataFile file) : FakeObject(engine), file_(std::move(file)) {}
  void* face(const QaviGuid& iid) override {
    return iid == IID_IUnknown || iid == QUARIX_IID_IDEDETAILS ? &face_ : nullptr;
  }
  void* self() { return &face_; }

 private:
  static const DataFile& of(void* self) { return objectOf<FakeDataFile>(self)->file_; }
  static QAVI_RESULT name(void* self, uint32_t size, char* buffer, uint32_t* length) {
    const DataFile& f = of(self);
    // A scripted failure leaves both the buffer and the length untouched. The getters below do the
    // same with their output, and accept a null pointer for it.
    return f.nameResult < 0 ? f.nameResult : copyOut(f.name, size, buffer, length);
  }
  static QAVI_RESULT type(void* self, uint32_t* out) {
    const DataFile& f = of(self);
    if (f.typeResult >= 0 && out) *out = f.type;
    return f.typeResult;
  }
  static QAVI_RESULT state(void* self, uint32_t* out) {
    const DataFile& f = of(self);
    if (f.stateResult >= 0 && out) *out = f.state;
    return f.stateResult;
  }
  static QAVI_RESULT date(void* self, QaviDate* out) {
    const DataFile& f = of(self);
    if (f.dateResult >= 0 && out) *out = f.date;
    return f.dateResult;
  }
  static constexpr QaviDataFileVtbl kTable = {
      faceQueryInterface, faceAddRef, faceRelease, name, type, state, date};
  Face face_{&kTable, this};
  DataFile file_;
};

// ---- sweep results ---------------------------------------------------------

class FakeIdentity final : public FakeObject {
 public:
  FakeIdentity(FakeEngine& engine, Identity identity) : FakeObject(engine), identity_(std::move(identity)) {}
  void* face(const QaviGuid& iid) override {
    return iid == IID_IUnknown || iid == QUARIX_IID_IDENTITY_EXT ? &face_ : nullptr;
  }
  void* self() { return &face_; }

 private:
  static const Identity& of(void* self) { return objectOf<FakeIdentity>(self)->identity_; }
  static QAVI_RESULT longName(void* self, uint32_t size, char* buffer, uint32_t* length) {
    const Identity& i = of(self);
    // The name is read in two steps, and each can be scripted to fail alone. Without a buffer the
    // call only reports the length, not counting a terminator, so a name of 20 characters answers
    // 20; with a buffer it copies the text.
    if (!buffer) {
      if (i.lengthResult < 0) return i.lengthResult;
      if (length) *length = static_cast<uint32_t>(i.longName.size());
      return QAVI_S_OK;
    }
    return i.longNameResult < 0 ? i.longNameResult : copyOut(i.longName, size, buffer, length);
  }
  static QAVI_RESULT subType(void* self, int32_t* out) {
    const Identity& i = of(self);
    if (i.subTypeResult >= 0 && out) *out = i.subType;
    return i.subTypeResult;
  }
  // The slots filled with notImplemented keep the later functions at their proper places.
  static constexpr QaviIdentityVtbl kTable = {
      faceQueryInterface, faceAddRef,     faceRelease, notImplemented, notImplemented,
      notImplemented,     notImplemented, longName,    notImplemented, subType};
  Face face_{&kTable, this};
  Identity identity_;
};

// Turns an optional value of the script into a getter's answer: an absent value means the getter
// fails and the output stays as it was.
QAVI_RESULT answer(const std::optional<int32_t>& value, int32_t* out) {
  if (!value) return QAVI_E_FAIL;
  if (out) *out = *value;
  return QAVI_S_OK;
}

class FakeFound final : public FakeObject {
 public:
  FakeFound(FakeEngine& engine, Found found) : FakeObject(engine), found_(std::move(found)) {}
  void* face(const QaviGuid& iid) override {
    return iid == IID_IUnknown || iid == QUARIX_IID_SWEEPRESULTS ? &face_ : nullptr;
  }
  void* self() { return &face_; }

 private:
  static FakeFound* of(void* self) { return objectOf<FakeFound>(self); }
  static QAVI_RESULT disinfectable(void* self, int32_t* out) {
    return answer(of(self)->found_.disinfect, out);
  }
  static QAVI_RESULT threatClass(void* self, int32_t* out) {
    return answer(of(self)->found_.threatClass, out);
  }
  static QAVI_RESULT name(void* self, uint32_t size, char* buffer, uint32_t* length) {
    const Found& f = of(self)->found_;
    return f.nameFails ? QAVI_E_FAIL : copyOut(f.name, size, buffer, length);
  }
  static QAVI_RESULT location(void* self, uint32_t size, char* buffer, uint32_t* length) {
    (void)self;
    return copyOut("", size, buffer, length);
  }
  static QAVI_RESULT offset(void*, uint64_t* out) {
    if (out) *out = 0;
    return QAVI_S_OK;
  }
  static QAVI_RESULT fullSweep(void* self, int32_t* out) { return answer(of(self)->found_.fullScan, out); }
  static QAVI_RESULT single(void* self, int32_t* out) { return answer(of(self)->found_.single, out); }
  // Leads from a finding to its extended identity. Each successful call makes a new object from
  // the scripted identity, and its one reference belongs to the caller.
  static QAVI_RESULT extension(void* self, const QaviGuid* iid, void** out) {
    FakeFound* f = of(self);
    if (!iid || !out) return QAVI_E_POINTER;
    *out = nullptr;
    // Another interface, or a finding scripted without an identity, counts as not supported; the
    // scripted query failure is looked at only after that. The output is already null in both
    // cases.
    if (!(*iid == QUARIX_IID_IDENTITY_EXT) || !f->found_.identity) return QAVI_E_NOINTERFACE;
    if (f->found_.identity->queryResult < 0) return f->found_.identity->queryResult;
    *out = make<FakeIdentity>(f->engine_, *f->found_.identity);
    return QAVI_S_OK;
  }
  static constexpr QaviSweepResultVtbl kTable = {
      faceQueryInterface, faceAddRef, faceRelease,    disinfectable,  threatClass, name,
      location,           offset,     notImplemented, notImplemented, fullSweep,   single,
      notImplemented,     extension};
  Face face_{&kTable, this};
  Found found_;
};

// ---- accumulator and clean-up helper ---------------------------------------

class FakeThreat final : public FakeObject {
 public:
  explicit FakeThreat(FakeEngine& engine) : FakeObject(engine) {}
  void* face(const QaviGuid& iid) override {
    return iid == IID_IUnknown || iid == QUARIX_IID_QAVITHREAT ? &face_ : nullptr;
  }
  void* self() { return &face_; }

 private:
  // The threat's answers are fixed. The script decides only whether such a threat is listed at
  // all.
  static QAVI_RESULT name(void*, uint32_t size, char* buffer, uint32_t* length) {
    return copyOut("accumulated", size, buffer, length);
  }
  static QAVI_RESULT threatClass(void*, int32_t* out) { return answer(kQaviClassThreat, out); }
  static QAVI_RESULT location(void*, uint32_t size, char* buffer, uint32_t* length) {
    return copyOut("", size, buffer, length);
  }
  static constexpr QaviThreatVtbl kTable = {faceQueryInterface, faceAddRef, faceRelease, name,
                                            threatClass,        location};
  Face face_{&kTable, this};
};

class FakeHelper final : public FakeObject {
 public:
  explicit FakeHelper(FakeEngine& engine) : FakeObject(engine) {}
  void* face(const QaviGuid& iid) override {
    return iid == IID_IUnknown || iid == QUARIX_IID_CLEANUP_HELPER ? &face_ : nullptr;
  }
  void* self() { return &face_; }

 private:
  static FakeHelper* of(void* self) { return objectOf<FakeHelper>(self); }
  static QAVI_RESULT select(void* self, const QaviGuid* iid, void* threat) {
    FakeHelper* h = of(self);
    h->engine_.record("SelectThreat");
    // The threat is checked for null and for its interface id, but not looked into, so the outcome
    // for a valid call depends on the script alone.
    if (!iid || !(*iid == QUARIX_IID_QAVITHREAT) || !threat) return QAVI_E_INVALIDARG;
    return h->engine_.script().accumulator.selectResult;
  }
  // Serves the size question (no buffer) and the read that follows it. The call log keeps the two
  // apart, for example "GetItem 2 size" and "GetItem 2 read".
  static QAVI_RESULT item(void* self, uint32_t item, void* buffer, uint32_t bufferSize, uint32_t* size) {
    FakeHelper* h = of(self);
    h->engine_.record("GetItem " + std::to_string(item) + (buffer ? " read" : " size"));
    if (item < 1 || item > 4) return QAVI_E_INVALIDARG;
    // Items are numbered from 1 and stored from 0, so item 1 is items[0]. The entry is taken by
    // value because the script it comes from is a temporary copy that ends with this statement.
    const CleanupItem entry = h->engine_.script().accumulator.items[item - 1];
    // An item without content fails for the size question as well as for the read, and reports a
    // size of 0.
    if (!entry.content) {
      if (size) *size = 0;
      return QAVI_E_FAIL;
    }
    std::string bytes = *entry.content;
    // Text items are handed over with their terminating zero and the size counts it: "abc" takes 4
    // bytes as text but 3 as byte code.
    if (item != kQaviCleanupByteCode) bytes.push_back('\0');
    if (size) *size = static_cast<uint32_t>(bytes.size());
    if (!buffer) return QAVI_S_OK;
    // Looked at only after the size question was answered, so a script can let the size succeed
    // and the read fail. The size has been reported by then.
    if (entry.readResult < 0) return entry.readResult;
    // Checked before the copy, so a buffer that is too small gets nothing at all, while `size`
    // tells how much is needed.
    if (bufferSize < bytes.size()) return QAVI_E_BUFFER_TOO_SMALL;
    std::memcpy(buffer, bytes.data(), bytes.size());
    return QAVI_S_OK;
  }
  static constexpr QaviCleanupHelperVtbl kTable = {faceQueryInterface, faceAddRef, faceRelease, select, item};
  Face face_{&kTable, this};
};

// ---- scan context ------------------------------------------------------------

class FakeScanContext final : public FakeObject {
 public:
  explicit FakeScanContext(FakeEngine& engine) : FakeObject(engine) {}
  void* face(const QaviGuid& iid) override {
    return iid == IID_IUnknown || iid == QUARIX_IID_SCAN_CONTEXT ? &face_ : nullptr;
  }
  void* self() { return &face_; }

 private:
  static FakeScanContext* of(void* self) { return objectOf<FakeScanContext>(self); }
  static QAVI_RESULT select(void* self, const QaviGuid*, void** out) {
    FakeScanContext* c = of(self);
    c->engine_.record("SelectProperties");
    // No properties object is ever handed out, even when the scripted result is a success.
    if (out) *out = nullptr;
    return c->engine_.script().scanContext.selectResult;
  }
  static QAVI_RESULT setNumber(void* self, const char* name, uint32_t value) {
    FakeScanContext* c = of(self);
    c->engine_.record("SetNumber " + std::string(name) + " " + std::to_string(value));
    const ScanContext s = c->engine_.script().scanContext;
    // Two results cover all numbers: "Disinfect" has its own, and any other name gets the
    // read-only one. The value goes into the call log and is not kept here.
    return std::string_view(name) == "Disinfect" ? s.disinfectResult : s.readOnlyResult;
  }
  static QAVI_RESULT setText(void* self, const char* name, const char* value) {
    FakeScanContext* c = of(self);
    c->engine_.record("SetText " + std::string(name) + " " + value);
    // The one result applies whatever the name is; a test finds the name and the text in the call
    // log.
    return c->engine_.script().scanContext.urlResult;
  }
  static constexpr QaviScanContextVtbl kTable = {faceQueryInterface, faceAddRef, faceRelease, select,
                                                 notImplemented,     setNumber,  setText};
  Face face_{&kTable, this};
};

// ---- archive containers ------------------------------------------------------

class FakeArchInfo final : public FakeObject {
 public:
  FakeArchInfo(FakeEngine& engine, ArchiveType type) : FakeObject(engine), type_(std::move(type)) {}
  void* face(const QaviGuid& iid) override {
    return iid == IID_IUnknown || iid == IID_IParcArchInfo ? &face_ : nullptr;
  }
  void* self() { return &face_; }

 private:
  static uint16_t optionName(void* self, char* buffer, uint32_t size) {
    const ArchiveType& t = objectOf<FakeArchInfo>(self)->type_;
    if (t.nameResult != QAVI_PARCEL_OK) return t.nameResult;
    if (!buffer || size == 0) return QAVI_PARCEL_E_INVALID;
    // Leaves room for the terminator and cuts a longer name: with a size of 4, "abcdef" becomes
    // "abc". The cut is still answered as a success.
    const size_t n = std::min<size_t>(t.optionName.size(), size - 1);
    std::memcpy(buffer, t.optionName.data(), n);
    buffer[n] = '\0';
    return QAVI_PARCEL_OK;
  }
  static constexpr QaviParcArchInfoVtbl kTable = {faceQueryInterface, faceAddRef, faceRelease, notImplemented,
                                                  optionName};
  Face face_{&kTable, this};
  ArchiveType type_;
};

class FakeArchList final : public FakeObject {
 public:
  FakeArchList(FakeEngine& engine, Container container)
      : FakeObject(engine), container_(std::move(container)) {}
  void* face(const QaviGuid& iid) override {
    return iid == IID_IUnknown || iid == IID_IParcArchList ? &face_ : nullptr;
  }
  void* self() { return &face_; }

 private:
  static FakeArchList* of(void* self) { return objectOf<FakeArchList>(self); }
  static uint16_t count(void* self, uint16_t* out) {
    FakeArchList* l = of(self);
    if (l->container_.countResult != QAVI_PARCEL_OK) return l->container_.countResult;
    // Counts the types whose entry is scripted to fail too, so a host can be told of more types
    // than it manages to fetch.
    if (out) *out = static_cast<uint16_t>(l->container_.types.size());
    return QAVI_PARCEL_OK;
  }
  static uint16_t next(void* self, const QaviGuid*, void** item) {
    FakeArchList* l = of(self);
    if (!item) return QAVI_PARCEL_E_INVALID;
    *item = nullptr;
    // The end of the list is told by the not-found code, with the item left null.
    if (l->at_ >= l->container_.types.size()) return QAVI_PARCEL_E_NOTFOUND;
    // The position moves on before the entry's own result is looked at. A type scripted to fail is
    // therefore passed over, and the next call goes on with the one after it.
    const ArchiveType& type = l->container_.types[l->at_++];
    if (type.nextResult != QAVI_PARCEL_OK) return type.nextResult;
    *item = make<FakeArchInfo>(l->engine_, type);
    return QAVI_PARCEL_OK;
  }
  static constexpr QaviParcArchListVtbl kTable = {faceQueryInterface, faceAddRef, faceRelease, notImplemented,
                                                  notImplemented,     count,      next};
  Face face_{&kTable, this};
  Container container_;
  size_t at_ = 0;
};

class FakeContainer final : public FakeObject {
 public:
  // Holds its own copy of the scripted container, so a later change of the script does not reach a
  // container that is already open.
  FakeContainer(FakeEngine& engine, Container container)
      : FakeObject(engine), container_(std::move(container)) {}
  void* face(const QaviGuid& iid) override {
    return iid == IID_IUnknown || iid == IID_IParceler ? &face_ : nullptr;
  }
  void* self() { return &face_; }
  static FakeContainer* of(void* self) { return objectOf<FakeContainer>(self); }
  const Container& container() const { return container_; }

 private:
  // Has no functions beyond the three basic ones; its content is reached when the container is
  // passed to createParcelArchList.
  static constexpr QaviParcelVtbl kTable = {faceQueryInterface, faceAddRef, faceRelease};
  Face face_{&kTable, this};
  Container container_;
};

// ---- the engine object ---------------------------------------------------------

class FakeQavi final : public FakeObject {
 public:
  // Claims the next index in the record of written settings, then starts with the options that
  // have a value in the script. An option without one is left out and reads as empty text.
  explicit FakeQavi(FakeEngine& engine) : FakeObject(engine), index_(engine.engineMade()) {
    for (const auto& [name, option] : engine.script().options)
      if (option.value) values_[name] = *option.value;
  }
  ~FakeQavi() override { dropNotify(); }
  void* face(const QaviGuid& iid) override {
    return iid == IID_IUnknown || iid == QUARIX_IID_QAVI4 ? &face_ : nullptr;
  }
  void* self() { return &face_; }

 private:
  static FakeQavi* of(void* self) { return objectOf<FakeQavi>(self); }
  // Gives a copy taken under the lock. A function that needs several fields takes one copy, so
  // that a change made by the test meanwhile cannot mix old and new answers.
  Script script() const { return engine_.script(); }
  void dropNotify() {
    // A host object: released through its own table.
    if (notify_) static_cast<QaviUnknown*>(notify_)->lpVtbl->Release(notify_);
    // Cleared so that a Terminate followed by the destructor releases the host's object only once.
    notify_ = nullptr;
  }

  static QAVI_RESULT queryInterface(void* self, const QaviGuid* iid, void** out) {
    FakeQavi* e = of(self);
    if (!iid || !out) return QAVI_E_POINTER;
    // The clean-up helper and the scan context are objects of their own with their own reference
    // counts, made anew for each query. Other interfaces are left to the common face lookup.
    if (*iid == QUARIX_IID_CLEANUP_HELPER) {
      e->engine_.record("QueryInterface cleanup");
      *out = e->script().cleanupHelper ? make<FakeHelper>(e->engine_) : nullptr;
      return *out ? QAVI_S_OK : QAVI_E_NOINTERFACE;
    }
    if (*iid == QUARIX_IID_SCAN_CONTEXT) {
      e->engine_.record("QueryInterface scancontext");
      const QAVI_RESULT r = e->script().scanContext.queryResult;
      *out = r >= 0 ? make<FakeScanContext>(e->engine_) : nullptr;
      return r;
    }
    return faceQueryInterface(self, iid, out);
  }

  static QAVI_RESULT initialise(void* self, const char* moniker) {
    FakeQavi* e = of(self);
    e->engine_.record("Initialise " + std::string(moniker ? moniker : "(null)"));
    return e->script().initialiseResult;
  }
  static QAVI_RESULT registerNotification(void* self, const QaviGuid* iid, void* notify, void* context) {
    FakeQavi* e = of(self);
    e->engine_.record("RegisterNotification");
    // A scripted failure wins over the argument check and leaves an earlier registration in place.
    const QAVI_RESULT r = e->script().registerResult;
    if (r < 0) return r;
    if (!iid || !(*iid == QUARIX_IID_SWEEPNOTIFY3) || !notify) return QAVI_E_INVALIDARG;
    // The new reference is taken before the old one is dropped. If the same object is registered
    // again, the other order could end it in between.
    faceAddRefOf(notify);
    e->dropNotify();
    e->notify_ = notify;
    e->context_ = context;
    return r;
  }
  // The host's objects are not made of this file's faces, so their references are counted through
  // the table they bring along.
  static void faceAddRefOf(void* object) { static_cast<QaviUnknown*>(object)->lpVtbl->AddRef(object); }

  static QAVI_RESULT version(void* self, uint32_t* version, char* dataVersion, uint32_t dataVersionSize,
                             QaviDate* releaseDate, uint32_t* threatCount, uint32_t* extendedVersion,
                             const QaviGuid* iidEnum, void** dataFiles) {
    FakeQavi* e = of(self);
    e->engine_.record("GetVirusEngineVersion");
    const Script s = e->script();
    // Cleared ahead of the scripted failure, so the caller finds null and not an old pointer when
    // the call fails.
    if (dataFiles) *dataFiles = nullptr;
    if (s.versionResult < 0) return s.versionResult;
    if (version) *version = s.engineVersion;
    if (extendedVersion) *extendedVersion = s.extendedVersion;
    if (threatCount) *threatCount = s.threatCount;
    if (releaseDate) *releaseDate = s.releaseDate;
    if (dataVersion) copyOut(s.dataVersion, dataVersionSize, dataVersion, nullptr);
    // The list of data files is made only for a caller that asks for it with the matching
    // interface id. The other outputs are optional one by one.
    if (dataFiles && iidEnum && *iidEnum == QUARIX_IID_ENUM_IDEDETAILS) {
      std::vector<void*> items;
      for (const DataFile& file : s.dataFiles) items.push_back(make<FakeDataFile>(e->engine_, file));
      *dataFiles = make<FakeEnum>(e->engine_, std::move(items));
    }
    return s.versionResult;
  }
  static QAVI_RESULT terminate(void* self) {
    FakeQavi* e = of(self);
    e->engine_.record("Terminate");
    // Lets go of the host's notify object at once, without waiting for the last Release; settings
    // stay as they are.
    e->dropNotify();
    return QAVI_S_OK;
  }
  static QAVI_RESULT defaults(void* self) {
    FakeQavi* e = of(self);
    e->engine_.record("SetConfigDefaults");
    const Script s = e->script();
    if (s.defaultsResult >= 0) {
      // Goes back to the values in the script as it stands now, dropping settings that have no
      // value there. The test's record of written settings is not cleared, so earlier writes can
      // still be checked.
      e->values_.clear();
      for (const auto& [name, option] : s.options)
        if (option.value) e->values_[name] = *option.value;
    }
    return s.defaultsResult;
  }
  static QAVI_RESULT setValue(void* self, const char* name, uint32_t type, const char* value) {
    FakeQavi* e = of(self);
    e->engine_.record("SetConfigValue " + std::string(name) + " " + std::to_string(type) + " " + value);
    const Script s = e->script();
    QAVI_RESULT r = QAVI_S_OK;
    // Only options named in the script can refuse a write; an unknown name is accepted and stored.
    // A refused write changes neither the value nor the record of written settings, though the
    // call log has it.
    if (auto option = s.options.find(name); option != s.options.end()) r = option->second.writeResult;
    if (r >= 0) {
      e->values_[name] = value;
      e->engine_.wrote(e->index_, name, value);
    }
    return r;
  }
  static QAVI_RESULT getValue(void* self, const char* name, uint32_t, uint32_t size, char* buffer,
                              uint32_t* length) {
    FakeQavi* e = of(self);
    e->engine_.record("GetConfigValue " + std::string(name));
    const Script s = e->script();
    // Failure has to be scripted for the option. One that is unknown or was never given a value
    // goes on to be answered as empty text.
    if (auto option = s.options.find(name); option != s.options.end() && option->second.readResult < 0)
      return option->second.readResult;
    auto value = e->values_.find(name);
    return copyOut(value == e->values_.end() ? std::string() : value->second, size, buffer, length);
  }

  // Needs a registered notify object. Its table may be read as the full notify table because
  // registration accepts no other interface id.
  const CIQaviNotifyVtbl& notifyTable() const {
    return *reinterpret_cast<const CIQaviNotifyVtbl*>(static_cast<QaviUnknown*>(notify_)->lpVtbl);
  }
  // Calls the host's notify object as a sweep does; false when told to stop.
  bool ask(const char* what, QAVI_RESULT (*call)(FakeQavi*, const CIQaviNotifyVtbl&)) {
    // Without a notify object nobody can object, so the sweep goes on. Otherwise the answer is
    // logged with its result, and only the stop code ends the sweep; other failures do not.
    if (!notify_) return true;
    const QAVI_RESULT r = call(this, notifyTable());
    engine_.record(std::string(what) + " " + hex(r));
    return r != QAVI_NOTIFY_STOP;
  }
  bool fileFound(const char* name) {
    // The callbacks passed to ask() are plain function pointers and cannot capture, so the name
    // travels in this member. It is the caller's pointer, not a copy, and each sweep sets it here
    // before goOn() or hold() uses it.
    name_ = name;
    return ask("OnFileFound", [](FakeQavi* e, const CIQaviNotifyVtbl& t) {
      return t.OnFileFound(e->notify_, e->context_, e->name_);
    });
  }
  bool goOn() {
    return ask("OkToContinue", [](FakeQavi* e, const CIQaviNotifyVtbl& t) {
      return t.OkToContinue(e->notify_, e->context_, 0, 0, e->name_);
    });
  }
  // Asks the host until it says stop or the test lets the sweep end.
  // `finished`: the count of finishSweeps() when the sweep began, taken
  // before anything the test can wait for was recorded.
  bool hold(Hold hold, uint64_t finished) {
    if (hold == Hold::None) return goOn();
    // Bounds the wait to two minutes, so a test that never ends the sweep does not hang. Running
    // into the limit counts as not completed.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
      // Asks the host directly and not through ask(), so the repeated questions leave no entries
      // in the call log. Only the final stop is recorded.
      if (notify_ && notifyTable().OkToContinue(notify_, context_, 0, 0, name_) == QAVI_NOTIFY_STOP) {
        engine_.record("OkToContinue " + hex(QAVI_NOTIFY_STOP));
        return false;
      }
      // Any change of the count since the sweep began lets it end: begun at 3, it goes on to its
      // last, recorded question once the count is 4. Other kinds of hold end only by a stop or by
      // the limit.
      if (hold == Hold::UntilFinished && engine_.finishedSweeps() != finished) return goOn();
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // A sweep that was stopped still hands out an enumerator, but an empty one, and answers the
  // aborted code. A completed sweep lists the scripted findings whatever the scripted result is.
  QAVI_RESULT finish(const Script& s, bool completed, void** results) {
    if (results) {
      std::vector<void*> items;
      if (completed)
        for (const Found& found : s.found) items.push_back(make<FakeFound>(engine_, found));
      *results = make<FakeEnum>(engine_, std::move(items), s.resultsResetResult);
    }
    return completed ? s.sweepResult : QAVI_E_ABORTED;
  }

  static QAVI_RESULT sweepBuffer(void* self, const char* name, uint32_t length, const uint8_t* bytes,
                                 const QaviGuid*, void** results) {
    FakeQavi* e = of(self);
    // Has to come before the call is recorded. A test may wait for that entry and call
    // finishSweeps() at once; a count taken afterwards would already include that call, and the
    // sweep would hold on until its limit.
    const uint64_t finished = e->engine_.finishedSweeps();
    e->engine_.record("SweepBuffer " + std::string(name ? name : "(null)") + " " + std::to_string(length));
    if (results) *results = nullptr;
    // Kept before the host is asked anything, so the bytes can be read while the sweep is held or
    // after the host stopped it.
    e->engine_.swept(std::string(reinterpret_cast<const char*>(bytes), length));
    // Taken before the hold and used to the end, so a change made while the sweep is held affects
    // later sweeps, not this one.
    const Script s = e->script();
    const bool completed = e->fileFound(name ? name : "") && e->hold(s.hold, finished);
    return e->finish(s, completed, results);
  }
  static QAVI_RESULT sweepStream(void* self, const char* name, const QaviGuid* iidStream, void* stream,
                                 const QaviGuid*, void** results) {
    FakeQavi* e = of(self);
    const uint64_t finished = e->engine_.finishedSweeps();
    e->engine_.record("SweepStream " + std::string(name ? name : "(null)"));
    if (results) *results = nullptr;
    if (!stream || !iidStream || !(*iidStream == QUARIX_IID_QAVISTREAM2)) return QAVI_E_INVALIDARG;
    // Reads the whole stream from its start, as a sweep does.
    const auto& t = *reinterpret_cast<const CIQaviStream2Vtbl*>(static_cast<QaviUnknown*>(stream)->lpVtbl);
    uint32_t low = 0, high = 0;
    // The host may pass a stream that stands anywhere, so it is wound back first. The position it
    // reports is not needed, and the length overwrites it.
    t.SeekStream(stream, 0, 0, 0, &low, &high);
    t.GetLength(stream, &low, &high);
    // Joins the two halves: high 1 and low 5 give 4294967301. The cast comes before the shift
    // because a 32-bit value cannot be shifted by 32.
    const uint64_t length = uint64_t(high) << 32 | low;
    std::string bytes;
    char block[4096];
    while (bytes.size() < length) {
      uint32_t count = 0;
      // A failure or an empty read ends the loop, which would otherwise never finish on a stream
      // shorter than its stated length. What was read until then is swept. A stream of 10000 bytes
      // that fills each block takes reads of 4096, 4096 and 1808.
      if (t.ReadStream(stream, block, sizeof block, &count) < 0 || count == 0) break;
      bytes.append(block, count);
    }
    e->engine_.swept(std::move(bytes));
    const Script s = e->script();
    const bool completed = e->fileFound(name ? name : "") && e->hold(s.hold, finished);
    return e->finish(s, completed, results);
  }
  static QAVI_RESULT load(void* self) {
    FakeQavi* e = of(self);
    e->engine_.record("LoadVirusData");
    return e->script().loadResult;
  }
  static QAVI_RESULT accumulated(void* self, const QaviGuid*, void** threats) {
    FakeQavi* e = of(self);
    e->engine_.record("GetAccumulatedThreats");
    const Accumulator a = e->script().accumulator;
    if (threats) *threats = nullptr;
    // Besides a failure, the script can answer success without an enumerator, which leaves the
    // caller with a good result and a null pointer.
    if (a.getResult < 0 || !a.enumerator || !threats) return a.getResult;
    std::vector<void*> items;
    // The list holds one threat or none. Its Reset and Next can be scripted to fail as well.
    if (a.threat) items.push_back(make<FakeThreat>(e->engine_));
    *threats = make<FakeEnum>(e->engine_, std::move(items), a.resetResult, a.nextResult);
    return a.getResult;
  }
  static QAVI_RESULT clear(void* self) {
    FakeQavi* e = of(self);
    e->engine_.record("ClearThreatAccumulator");
    // Clearing has no effect on the script, so a scripted threat is listed again by the next
    // query.
    return e->script().accumulator.clearResult;
  }

  static constexpr CIQavi4Vtbl kTable = {
      queryInterface, faceAddRef,     faceRelease,    notImplemented, initialise,     registerNotification,
      version,        terminate,      defaults,       notImplemented, notImplemented, notImplemented,
      setValue,       getValue,       notImplemented, notImplemented, notImplemented, notImplemented,
      notImplemented, notImplemented, notImplemented, notImplemented, sweepBuffer,    notImplemented,
      sweepStream,    notImplemented, notImplemented, notImplemented, load,           notImplemented,
      accumulated,    clear};
  Face face_{&kTable, this};
  size_t index_;
  // This engine object's current settings, as GetConfigValue reads them. They can be reset to the
  // defaults, unlike the record that FakeEngine keeps of the writes.
  std::map<std::string, std::string> values_;
  void* notify_ = nullptr;
  void* context_ = nullptr;
  const char* name_ = "";
};

class FakeFactory final : public FakeObject {
 public:
  explicit FakeFactory(FakeEngine& engine) : FakeObject(engine) {}
  void* face(const QaviGuid& iid) override {
    return iid == IID_IUnknown || iid == IID_IClassFactory ? &face_ : nullptr;
  }
  void* self() { return &face_; }

 private:
  static QAVI_RESULT createInstance(void* self, void* outer, const QaviGuid* iid, void** out) {
    FakeFactory* f = objectOf<FakeFactory>(self);
    f->engine_.record("CreateInstance");
    if (!iid || !out) return QAVI_E_POINTER;
    *out = nullptr;
    if (outer) return QAVI_E_NOAGGREGATION;
    // Checked before the engine object is made, so a creation scripted to fail does not add to
    // engineCount().
    if (const QAVI_RESULT r = f->engine_.script().createResult; r < 0) return r;
    void* engine = make<FakeQavi>(f->engine_);
    // The query adds the caller's reference and the release below drops the one from creation. If
    // the interface is not supported, that release ends the object.
    const QAVI_RESULT r = faceQueryInterface(engine, iid, out);
    faceRelease(engine);
    return r;
  }
  static QAVI_RESULT lockServer(void*, int32_t) { return QAVI_S_OK; }
  static constexpr QaviClassFactoryVtbl kTable = {faceQueryInterface, faceAddRef, faceRelease, createInstance,
                                                  lockServer};
  Face face_{&kTable, this};
};

// The two parts are joined without a separator: "/a/" and "b" give "/a/b", but "/a" and "b" give
// "/ab". The script's container keys have to be spelled the same way.
std::string containerKey(const char* directory, const char* baseName) {
  return std::string(directory ? directory : "") + (baseName ? baseName : "");
}

}  // namespace

std::string hex(QAVI_RESULT result) {
  char text[16];
  // The cast shows negative results as their 32 bits, so -1 becomes 0xffffffff. The text takes ten
  // characters and a terminator, which fits the buffer.
  std::snprintf(text, sizeof text, "0x%08x", static_cast<uint32_t>(result));
  return text;
}

FakeEngine::FakeEngine(Script script) : script_(std::move(script)) {}
FakeEngine::~FakeEngine() = default;

void FakeEngine::change(const std::function<void(Script&)>& edit) {
  platform::MutexLock lock(mutex_);
  // The edit runs under the lock, so a call sees the script either before or after the whole
  // change. The edit must not call this object's other methods, which take the same lock.
  edit(script_);
}

Script FakeEngine::script() const {
  platform::MutexLock lock(mutex_);
  return script_;
}

std::vector<std::string> FakeEngine::calls() const {
  platform::MutexLock lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeEngine::calls(std::string_view prefix) const {
  std::vector<std::string> out;
  // Filters a copy of the log, so no lock is held here. The prefix "GetItem 1" finds both "GetItem
  // 1 size" and "GetItem 1 read".
  for (const std::string& call : calls())
    if (call.compare(0, prefix.size(), prefix) == 0) out.push_back(call);
  return out;
}

void FakeEngine::clearCalls() {
  platform::MutexLock lock(mutex_);
  calls_.clear();
}

bool FakeEngine::waitForCall(std::string_view prefix, std::chrono::seconds limit) const {
  // Fixed once, so that unrelated calls waking the wait do not extend it.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  platform::MutexLock lock(mutex_);
  for (;;) {
    // Starts with the calls already in the log, so one that came before the wait counts too. To
    // wait for a new call of the same kind, clear the log before causing it.
    for (const std::string& call : calls_)
      if (call.compare(0, prefix.size(), prefix) == 0) return true;
    if (!changed_.waitUntil(mutex_, deadline)) return false;
  }
}

std::map<std::string, std::string> FakeEngine::written(size_t engine) const {
  platform::MutexLock lock(mutex_);
  // Engines are numbered from 0 in the order they were made. An index not yet in use gives an
  // empty map.
  return engine < written_.size() ? written_[engine] : std::map<std::string, std::string>{};
}

size_t FakeEngine::engineCount() const {
  platform::MutexLock lock(mutex_);
  // Counts the engine objects ever made, including those already gone; liveObjects() tells what
  // still exists.
  return written_.size();
}

int FakeEngine::liveObjects() const {
  platform::MutexLock lock(mutex_);
  return live_;
}

std::string FakeEngine::lastSweptBytes() const {
  platform::MutexLock lock(mutex_);
  return swept_;
}

void FakeEngine::finishSweeps() {
  platform::MutexLock lock(mutex_);
  // A count and not a flag: it releases the sweeps that are being held now, while a later sweep
  // starts from the new number and holds afresh. No wake-up is needed because held sweeps look at
  // it every few milliseconds.
  ++finished_;
}

uint64_t FakeEngine::finishedSweeps() const {
  platform::MutexLock lock(mutex_);
  return finished_;
}

void FakeEngine::record(std::string call) {
  platform::MutexLock lock(mutex_);
  calls_.push_back(std::move(call));
  changed_.notifyAll();
}

void FakeEngine::objectMade() {
  platform::MutexLock lock(mutex_);
  ++live_;
}

void FakeEngine::objectGone() {
  platform::MutexLock lock(mutex_);
  --live_;
}

size_t FakeEngine::engineMade() {
  platform::MutexLock lock(mutex_);
  // Places are added and never removed, so the index stays valid and the settings of an engine can
  // be read after it is gone.
  written_.emplace_back();
  return written_.size() - 1;
}

void FakeEngine::wrote(size_t engine, const std::string& name, const std::string& value) {
  // Runs on the thread that called SetConfigValue, and it is that thread's priority that is read.
  // Linux keeps the nice value per thread, so the thread id is what getpriority needs here.
  const long thread = ::syscall(SYS_gettid);
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
  const long io = ::syscall(SYS_ioprio_get, 1 /* one thread */, static_cast<int>(thread));
  platform::MutexLock lock(mutex_);
  written_.at(engine)[name] = value;
  // The I/O priority class sits above the lower 13 bits, which hold the level: class 2 with level
  // 4 is 16388, and shifting gives 2. The entry is per option name, so the last write by any
  // engine counts.
  writerPriority_[name] = "nice=" + std::to_string(nice) + " io=" + std::to_string(io >> 13);
}

std::string FakeEngine::writerPriority(const std::string& option) const {
  platform::MutexLock lock(mutex_);
  auto found = writerPriority_.find(option);
  return found == writerPriority_.end() ? std::string() : found->second;
}

void FakeEngine::swept(std::string bytes) {
  platform::MutexLock lock(mutex_);
  swept_ = std::move(bytes);
}

QAVI_RESULT FakeEngine::getClassObject(const QaviGuid* classId, const QaviGuid* iid, void** out) {
  record("DllGetClassObject");
  if (!classId || !iid || !out) return QAVI_E_POINTER;
  *out = nullptr;
  // The scripted failure is answered before the class id is checked, so it shows for an unknown
  // class as well.
  if (const QAVI_RESULT r = script().classObjectResult; r < 0) return r;
  if (!(*classId == QUARIX_CLASSID_QAVI)) return QAVI_E_CLASSNOTAVAILABLE;
  void* factory = make<FakeFactory>(*this);
  // The factory is handed over as the factory hands over engines: the query adds the caller's
  // reference and the release drops the first one.
  const QAVI_RESULT r = faceQueryInterface(factory, iid, out);
  faceRelease(factory);
  return r;
}

uint16_t FakeEngine::createParceler(void** container, const QaviGuid*, const char* directory,
                                    const char* baseName, const QaviParcelOptions* options,
                                    const QaviFileAccess* access) {
  // Either of the two extensions is enough to count as a call with extensions.
  const bool extensions = options && (options->extensions[0] || options->extensions[1]);
  std::string call = "CreateParceler " + std::string(directory ? directory : "(none)") + " " +
                     (baseName ? baseName : "(none)") + " ";
  call += extensions ? std::string(options->extensions[0] ? options->extensions[0] : "-") + "," +
                           (options->extensions[1] ? options->extensions[1] : "-")
                     : "-";
  // Recorded before any check, so refused calls are in the log too. Directory "/d/", name "arch"
  // and the first extension "zip" alone give "CreateParceler /d/ arch zip,-".
  record(call);
  if (!container) return QAVI_PARCEL_E_INVALID;
  *container = nullptr;
  // The host has to pass both structures with their tags and all four file functions. They are
  // checked here but not called, since the content comes from the script.
  if (!options || options->tag != kQaviParcelOptionsTag || !access || access->tag != kQaviFileAccessTag ||
      !access->open || !access->read || !access->seek || !access->close)
    return QAVI_PARCEL_E_INVALID;
  const Script s = script();
  auto found = s.containers.find(containerKey(directory, baseName));
  if (found == s.containers.end()) return QAVI_PARCEL_E_NOTFOUND;
  // Opening with and without extensions has separate results, so a script can let one way succeed
  // and the other fail for the same container.
  const uint16_t r = extensions ? found->second.createResult : found->second.plainCreateResult;
  if (r != QAVI_PARCEL_OK) return r;
  *container = make<FakeContainer>(*this, found->second);
  return QAVI_PARCEL_OK;
}

uint16_t FakeEngine::createParcelArchList(void** list, const QaviGuid*, void* container,
                                          const char* section) {
  record("CreateParcelArchList " + std::string(section ? section : "(none)"));
  if (!list || !container) return QAVI_PARCEL_E_INVALID;
  *list = nullptr;
  // The pointer is turned back into the fake's own container without a type check, so it must be
  // one that createParceler gave out.
  const Container& c = FakeContainer::of(container)->container();
  // The list made after this check gets its own copy of the types and does not need the container
  // to stay alive.
  if (c.listResult != QAVI_PARCEL_OK) return c.listResult;
  *list = make<FakeArchList>(*this, c);
  return QAVI_PARCEL_OK;
}

}  // namespace fakeengine
