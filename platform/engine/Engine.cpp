/*
 * Implements the engine object a host drives through function tables, and the factory that creates
 * it. A host initialises the engine, loads the threat data, optionally sets options and a
 * notification object, and then sweeps a stream or a buffer. Both sweeps pass checkSweep, build
 * hooks, a detection sink and a context for that one sweep, push the bytes through a content sink
 * and end in finish, which turns what was gathered into one result code and an enumeration.
 * Options, accumulated threats, the selected threat and the read block live in the engine and last
 * from one call to the next.
 */
#include "platform/engine/Engine.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/Archives.h"
#include "platform/engine/Cleanup.h"
#include "platform/engine/EngineVersion.h"
#include "platform/engine/Options.h"
#include "platform/engine/Results.h"
#include "platform/engine/Sweep.h"
#include "platform/engine/ThreatData.h"
#include "platform/engine/format/VdlFormat.h"

namespace qavi {
namespace {

// The host's stream object, called through its table.
class HostStream {
 public:
  // Keeps a bare pointer and takes no reference, so the host's stream has to outlive this wrapper;
  // it is made on the stack for one sweep.
  explicit HostStream(void* stream)
      : stream_(stream),
        table_(reinterpret_cast<const CIQaviStream2Vtbl*>(static_cast<QaviUnknown*>(stream)->lpVtbl)) {}
  QAVI_RESULT rewind() {
    uint32_t low = 0, high = 0;
    return table_->SeekStream(stream_, 0, 0, 0, &low, &high);
  }
  QAVI_RESULT length(uint64_t& out) {
    uint32_t low = 0, high = 0;
    const QAVI_RESULT r = table_->GetLength(stream_, &low, &high);
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    out = uint64_t(high) << 32 | low;
    return r;
  }
  QAVI_RESULT read(uint8_t* buffer, uint32_t size, uint32_t& count) {
    // Cleared first, so a host that fails without setting the count is taken to have delivered
    // nothing.
    count = 0;
    return table_->ReadStream(stream_, buffer, size, &count);
  }
  // The offset travels as two 32-bit halves: 4294967298 goes out as low 2 and high 1.
  QAVI_RESULT seek(uint64_t offset) {
    uint32_t low = 0, high = 0;
    return table_->SeekStream(stream_, static_cast<uint32_t>(offset), static_cast<uint32_t>(offset >> 32), 0,
                              &low, &high);
  }

 private:
  void* stream_;
  const CIQaviStream2Vtbl* table_;
};

// Random access to the host's stream, for a zip container at the top level.
class HostStreamSource final : public RandomAccess {
 public:
  HostStreamSource(HostStream& stream, uint64_t size) : stream_(stream), size_(size) {}
  uint64_t size() const override { return size_; }
  bool readAt(uint64_t offset, uint8_t* buffer, size_t size) override {
    // Testing offset first keeps the subtraction from wrapping, and subtracting avoids the
    // overflow that offset + size could have. With 100 bytes in the stream, 20 bytes at offset 90
    // are refused, as only 10 remain.
    if (offset > size_ || size_ - offset < size || stream_.seek(offset) < 0) return false;
    // The host may deliver less than asked, so reading goes on until the buffer is full. A read of
    // 0 bytes counts as failure; otherwise the loop would never end.
    while (size > 0) {
      uint32_t count = 0;
      const uint32_t want = static_cast<uint32_t>(std::min<size_t>(size, kQaviSweepBlockSize));
      if (stream_.read(buffer, want, count) < 0 || count == 0) return false;
      buffer += count;
      size -= count;
    }
    return true;
  }

 private:
  HostStream& stream_;
  uint64_t size_;
};

// Folds only A to Z, whatever the locale; other bytes, those of UTF-8 sequences included, stay as
// they are.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// One object with three faces that share a single reference count: the engine, the clean-up helper
// and the scan context. A caller holding just one of them keeps the whole engine alive, and state
// set through one face is seen through the others.
class Engine final : public Object {
 public:
  // Only picks the pointer; Object::query takes the reference. IID_IUnknown yields engine_
  // whichever face was asked, so callers can compare identities.
  void* face(const QaviGuid& iid) override {
    if (iid == IID_IUnknown || iid == QUARIX_IID_QAVI4) return &engine_;
    if (iid == QUARIX_IID_CLEANUP_HELPER) return &cleanup_;
    if (iid == QUARIX_IID_SCAN_CONTEXT) return &scanContext_;
    return nullptr;
  }
  void* self() { return &engine_; }
  ~Engine() override { dropNotify(); }

 private:
  static Engine* of(void* self) { return objectOf<Engine>(self); }

  void dropNotify() {
    if (notify_) faceOfHostRelease(notify_);
    notify_ = nullptr;
    notifyContext_ = nullptr;
  }
  // The host's object is not a Face of this engine, so its count must go through its own table and
  // not through faceRelease.
  static void faceOfHostRelease(void* object) { static_cast<QaviUnknown*>(object)->lpVtbl->Release(object); }

  // Options learn the archive names of the data the process has loaded.
  void learnData() {
    // Comparing pointers adds the names once per loaded data set. known_ holds a reference, so a
    // later set cannot turn up at the same address and be mistaken for the old one.
    if (auto data = processThreatData(); data && data != known_) {
      options_.addArchiveTypes(data->archiveTypes);
      known_ = data;
    }
  }

  // Has to come before registerNotification, loadVirusData and the sweeps, which answer
  // QAVI_E_UNEXPECTED without it. The option calls and engineVersion do not ask for it.
  static QAVI_RESULT initialise(void* self, const char* moniker) {
    Engine* e = of(self);
    if (!e || !moniker) return QAVI_E_POINTER;
    e->moniker_ = moniker;
    e->initialised_ = true;
    e->learnData();
    return QAVI_S_OK;
  }

  static QAVI_RESULT registerNotification(void* self, const QaviGuid* iid, void* notify, void* context) {
    Engine* e = of(self);
    if (!e || !iid || !notify) return QAVI_E_POINTER;
    if (!(*iid == QUARIX_IID_SWEEPNOTIFY3)) return QAVI_E_NOINTERFACE;
    if (!e->initialised_) return QAVI_E_UNEXPECTED;
    // The new reference is taken before the old one is dropped: when the same object is registered
    // again, the opposite order could release its last reference.
    static_cast<QaviUnknown*>(notify)->lpVtbl->AddRef(notify);
    e->dropNotify();
    e->notify_ = notify;
    e->notifyContext_ = context;
    return QAVI_S_OK;
  }

  // Each output is optional. The engine's own version words are filled in even when no threat data
  // is loaded; everything else comes from the data's manifest and needs it.
  static QAVI_RESULT engineVersion(void* self, uint32_t* version, char* dataVersion, uint32_t dataVersionSize,
                                   QaviDate* releaseDate, uint32_t* threatCount, uint32_t* extendedVersion,
                                   const QaviGuid* iidEnum, void** dataFiles) {
    Engine* e = of(self);
    if (!e) return QAVI_E_POINTER;
    if (version) *version = kEngineVersionWord;
    if (extendedVersion) *extendedVersion = kEngineExtendedVersionWord;
    if (dataFiles) *dataFiles = nullptr;
    auto data = processThreatData();
    if (!data) return QAVI_E_NO_DATA;
    if (dataVersion && dataVersionSize > 0) {
      const std::string& text = data->manifest.dataVersion;
      // Cuts the text to fit, leaving room for the terminator: 12.34 in a buffer of 4 becomes
      // "12.".
      const size_t n = std::min<size_t>(text.size(), dataVersionSize - 1);
      std::memcpy(dataVersion, text.data(), n);
      dataVersion[n] = '\0';
    }
    if (releaseDate) {
      const vdl::Date& d = data->manifest.releaseDate;
      *releaseDate = QaviDate{static_cast<uint16_t>(d.year),
                              static_cast<uint16_t>(d.month),
                              static_cast<uint16_t>(vdl::dayOfWeek(d)),
                              static_cast<uint16_t>(d.day),
                              0,
                              0,
                              0,
                              0};
    }
    if (threatCount) *threatCount = data->manifest.threatCount;
    if (dataFiles) {
      // The identifier matters only when the enumeration is asked for. By now the other outputs
      // are filled, and they stay so when this is refused.
      if (!iidEnum || !(*iidEnum == QUARIX_IID_ENUM_IDEDETAILS)) return QAVI_E_NOINTERFACE;
      *dataFiles = newDataFileEnum(data);
    }
    return QAVI_S_OK;
  }

  // Ends the use of the notification object and blocks sweeps until initialise runs again.
  // Options, accumulated threats and the selected threat stay.
  static QAVI_RESULT terminate(void* self) {
    Engine* e = of(self);
    if (!e) return QAVI_E_POINTER;
    e->dropNotify();
    e->initialised_ = false;
    return QAVI_S_OK;
  }

  static QAVI_RESULT setConfigDefaults(void* self) {
    Engine* e = of(self);
    if (!e) return QAVI_E_POINTER;
    e->learnData();
    e->options_.setDefaults();
    return QAVI_S_OK;
  }

  static QAVI_RESULT setConfigValue(void* self, const char* name, uint32_t type, const char* value) {
    Engine* e = of(self);
    if (!e) return QAVI_E_POINTER;
    // The data's archive types must be known to the options before a name is looked up, hence this
    // step ahead of set, get and setDefaults.
    e->learnData();
    return e->options_.set(name, type, value);
  }

  static QAVI_RESULT getConfigValue(void* self, const char* name, uint32_t type, uint32_t size, char* buffer,
                                    uint32_t* length) {
    Engine* e = of(self);
    if (!e) return QAVI_E_POINTER;
    e->learnData();
    return e->options_.get(name, type, size, buffer, length);
  }

  static QAVI_RESULT loadVirusData(void* self) {
    Engine* e = of(self);
    if (!e) return QAVI_E_POINTER;
    if (!e->initialised_) return QAVI_E_UNEXPECTED;
    const QAVI_RESULT r = loadProcessThreatData({e->options_.flag("AllowPartialVirusData")});
    // Runs whatever the load answered; with no data, or data already known, it does nothing.
    e->learnData();
    return r;
  }

  // What every sweep does once the bytes have been looked at: a threat wins
  // over an abort, which wins over a limit reached, which wins over a failure.
  QAVI_RESULT finish(const ThreatData& data, DetectionSink& sink, QAVI_RESULT failure, bool aborted,
                     void** results, Limit limit = Limit::kNone) {
    // Under this option a reached limit becomes a detection of its own, but only if nothing else
    // was found and the sweep was not aborted. It is added before the accumulation and the
    // enumeration below, so both can include it.
    if (sink.empty() && !aborted && limit != Limit::kNone && options_.flag(kQaviOptionLimitsAreThreats)) {
      Detection d;
      d.name = std::string(kQaviLimitThreatPrefix) + qaviLimitName(limitResult(limit));
      d.threatClass = kQaviClassThreat;
      sink.add(std::move(d));
    }
    if (options_.flag("ThreatAccumulation") && !sink.empty()) {
      // Builds a new list and swaps it in. The old one may be shared with an enumeration from
      // accumulatedThreats, which must not change under its reader.
      auto kept = std::make_shared<Detections>(accumulated_ ? *accumulated_ : Detections());
      for (const Detection& d : *sink.detections()) kept->push_back(d);
      accumulated_ = std::move(kept);
    }
    // The caller gets an enumeration on each path through finish, so an aborted or failed sweep
    // still hands over what it had found.
    if (results) *results = newSweepResultsEnum(sink.detections());
    if (!sink.empty()) return QAVI_S_THREAT_FOUND;
    if (aborted) return QAVI_E_ABORTED;
    if (limit != Limit::kNone) return limitResult(limit);
    if (failure < 0) return failure;
    // Outdated data is reported only when nothing more important happened.
    return data.expired ? QAVI_E_DATA_OUTDATED : QAVI_S_OK;
  }

  // Clears the result first, so a refusal further down leaves the caller a null pointer. A null
  // iidResults is accepted. The shared pointer handed back keeps this data set alive until the
  // sweep ends, even if another is loaded meanwhile.
  QAVI_RESULT checkSweep(const QaviGuid* iidResults, void** results,
                         std::shared_ptr<const ThreatData>& data) {
    if (results) *results = nullptr;
    if (!initialised_) return QAVI_E_UNEXPECTED;
    if (iidResults && !(*iidResults == QUARIX_IID_ENUM_SWEEPRESULTS2)) return QAVI_E_NOINTERFACE;
    data = processThreatData();
    if (!data) return QAVI_E_NO_DATA;
    learnData();
    return QAVI_S_OK;
  }

  static QAVI_RESULT sweepStream(void* self, const char* name, const QaviGuid* iidStream, void* stream,
                                 const QaviGuid* iidResults, void** results) {
    Engine* e = of(self);
    if (!e || !stream || !iidStream) return QAVI_E_POINTER;
    if (!(*iidStream == QUARIX_IID_QAVISTREAM2)) return QAVI_E_NOINTERFACE;
    std::shared_ptr<const ThreatData> data;
    if (QAVI_RESULT r = e->checkSweep(iidResults, results, data); r != QAVI_S_OK) return r;
    return e->sweepHostStream(*data, name ? name : "", stream, results);
  }

  // Reads the first block ahead of the loop because its bytes decide how the content is treated.
  // Each way out goes through finish, directly or by done, so results and the order of outcomes
  // are the same everywhere.
  QAVI_RESULT sweepHostStream(const ThreatData& data, const char* name, void* stream, void** results) {
    SweepHooks hooks(notify_, notifyContext_, name);
    DetectionSink sink(options_, hooks);
    // A refusal by the host here counts as an abort, before the stream is touched.
    if (!hooks.fileFound()) return finish(data, sink, QAVI_S_OK, true, results);
    HostStream in(stream);
    uint64_t total = 0;
    if (QAVI_RESULT r = in.rewind(); r < 0) return finish(data, sink, r, false, results);
    if (QAVI_RESULT r = in.length(total); r < 0) return finish(data, sink, r, false, results);
    // Allocated at the first stream sweep and reused by later ones, so two stream sweeps on one
    // engine must not overlap.
    if (block_.empty()) block_.resize(kQaviSweepBlockSize);
    SweepContext context(data, options_, hooks, sink, total);
    auto done = [&](QAVI_RESULT failure, bool aborted) {
      // An error the caller passes in stands; only without one does the context's own failure
      // count.
      if (failure == QAVI_S_OK) failure = context.failure();
      return finish(data, sink, failure, aborted || context.aborted(), results, context.limit());
    };
    uint32_t count = 0;
    auto readBlock = [&](uint64_t swept) {
      const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kQaviSweepBlockSize, total - swept));
      return in.read(block_.data(), want, count);
    };
    if (QAVI_RESULT r = readBlock(0); r < 0) return done(r, false);
    // A file below one block is whole after that one read: the stream is not
    // read again, not even for a zip.
    const bool whole = count == total;
    // Stays open across the whole stream, so what it has to remember between blocks is kept.
    std::unique_ptr<ContentSink> content;
    if (isZipStart(block_.data(), count) && options_.archiveEnabled("zip") && !context.tooDeep(1)) {
      // A zip is read from its end, by random access on the stream (or in
      // the block that holds it all); then its bytes are searched as they are.
      if (whole) {
        // The view points into block_, which must not be refilled until this call returns.
        sweepZipBytes(std::string_view(reinterpret_cast<const char*>(block_.data()), count), context, "", 0);
        if (context.stopped()) return done(QAVI_S_OK, false);
      } else {
        HostStreamSource source(in, total);
        sweepZip(source, context, "", 0);
        if (context.stopped()) return done(QAVI_S_OK, false);
        // Random access has moved the stream position. Starting over makes block_, count and
        // position agree again, as the loop below expects.
        if (QAVI_RESULT r = in.rewind(); r < 0) return done(r, false);
        if (QAVI_RESULT r = readBlock(0); r < 0) return done(r, false);
      }
      content = makePlainSink(context, "", true);
    } else {
      content = makeContentSink(context, "", 0);
    }
    QAVI_RESULT failure = QAVI_S_OK;
    bool aborted = false;
    // count 0: the file is shorter than its length said
    for (uint64_t swept = 0; count > 0;) {
      swept += count;
      // Leaving at swept >= total also keeps total - swept in readBlock from wrapping below zero.
      if (!content->write(block_.data(), count) || context.stopped() || swept >= total) break;
      if (!hooks.okToContinue(swept, total)) {
        aborted = true;
        break;
      }
      if (QAVI_RESULT r = readBlock(swept); r < 0) {
        failure = r;
        break;
      }
    }
    // Also runs after an early exit, and ahead of done, so whatever the context records by then
    // enters the result.
    content->finish();
    return done(failure, aborted);
  }

  static QAVI_RESULT sweepBuffer(void* self, const char* name, uint32_t length, const uint8_t* bytes,
                                 const QaviGuid* iidResults, void** results) {
    Engine* e = of(self);
    // A null pointer is fine for an empty buffer, which then yields a sweep without any write.
    if (!e || (!bytes && length > 0)) return QAVI_E_POINTER;
    std::shared_ptr<const ThreatData> data;
    if (QAVI_RESULT r = e->checkSweep(iidResults, results, data); r != QAVI_S_OK) return r;
    const QAVI_RESULT r = e->sweepBytes(*data, name ? name : "", bytes, length, results);
    // The properties serve one buffer sweep.
    e->url_.clear();
    e->readOnly_ = false;
    e->disinfect_ = true;
    return r;
  }

  // Looks at the URL property first and then at the buffer, with one sink for both, so their
  // detections end up in the same enumeration. The buffer is written in one piece, and
  // okToContinue is not called here.
  QAVI_RESULT sweepBytes(const ThreatData& data, const char* name, const uint8_t* bytes, uint32_t length,
                         void** results) {
    SweepHooks hooks(notify_, notifyContext_, name);
    DetectionSink sink(options_, hooks);
    if (!hooks.fileFound()) return finish(data, sink, QAVI_S_OK, true, results);
    SweepContext context(data, options_, hooks, sink, length);
    if (!url_.empty()) {
      const std::string url = lower(url_);
      for (const vdl::Signature& marker : data.urlMarkers) {
        // Both sides are folded, so a marker Abc is found in a URL containing xABCy.
        if (url.find(lower(marker.pattern)) == std::string::npos) continue;
        Detection d;
        d.name = marker.name;
        d.threatClass = marker.threatClass;
        d.location = "";
        d.length = static_cast<uint32_t>(marker.pattern.size());
        // When the sink wants no more, the remaining markers are skipped, and the test of ended()
        // below skips the bytes as well.
        if (!sink.add(std::move(d))) break;
      }
    }
    if (!sink.ended()) {
      const std::string_view view(reinterpret_cast<const char*>(bytes), length);
      std::unique_ptr<ContentSink> content;
      if (isZipStart(bytes, length) && options_.archiveEnabled("zip") && !context.tooDeep(1)) {
        sweepZipBytes(view, context, "", 0);  // then its bytes as they are
        content = makePlainSink(context, "", true);
      } else {
        content = makeContentSink(context, "", 0);
      }
      if (!context.stopped() && length > 0) content->write(bytes, length);
      content->finish();
    }
    // Must precede finish, which hands the detections out and may copy them to the accumulated
    // list.
    if (readOnly_) sink.markReadOnly();
    return finish(data, sink, context.failure(), context.aborted(), results, context.limit());
  }

  static QAVI_RESULT accumulatedThreats(void* self, const QaviGuid* iid, void** threats) {
    Engine* e = of(self);
    if (!e || !iid || !threats) return QAVI_E_POINTER;
    *threats = nullptr;
    if (!(*iid == QUARIX_IID_ENUM_QAVITHREAT)) return QAVI_E_NOINTERFACE;
    *threats = newThreatEnum(e->accumulated_ ? e->accumulated_ : std::make_shared<const Detections>());
    return QAVI_S_OK;
  }

  static QAVI_RESULT clearAccumulator(void* self) {
    Engine* e = of(self);
    if (!e) return QAVI_E_POINTER;
    // Lets go of the list instead of emptying it, so an enumeration still sharing it is not
    // affected.
    e->accumulated_.reset();
    return QAVI_S_OK;
  }

  // Clean-up helper.
  static QAVI_RESULT selectThreat(void* self, const QaviGuid* iid, void* threat) {
    Engine* e = of(self);
    if (!e || !iid || !threat) return QAVI_E_POINTER;
    if (!(*iid == QUARIX_IID_QAVITHREAT)) return QAVI_E_NOINTERFACE;
    const Detection* d = detectionOfThreat(threat);
    if (!d) return QAVI_E_INVALIDARG;
    // A copy, so the selection stays valid after the caller releases the threat object. It
    // replaces the previous selection.
    e->selected_ = std::make_unique<Detection>(*d);
    return QAVI_S_OK;
  }

  // Meant to be called twice: with a null buffer for the size, then with one large enough. The
  // size is also set when the buffer is too small. An item the threat does not have succeeds with
  // size 0, and for the text items the size includes the terminating zero.
  static QAVI_RESULT cleanupItem(void* self, uint32_t item, void* buffer, uint32_t bufferSize,
                                 uint32_t* size) {
    Engine* e = of(self);
    if (!e || !size) return QAVI_E_POINTER;
    *size = 0;
    if (item < kQaviCleanupXml || item > kQaviCleanupByteCode) return QAVI_E_INVALIDARG;
    if (!e->selected_) return QAVI_E_UNEXPECTED;
    // The qualifier is needed: inside the class the plain name means this method, which hides the
    // free function.
    const std::string bytes = qavi::cleanupItem(*e->selected_, item);
    *size = static_cast<uint32_t>(bytes.size());
    if (!buffer) return QAVI_S_OK;
    if (bufferSize < bytes.size()) return QAVI_E_BUFFER_TOO_SMALL;
    std::memcpy(buffer, bytes.data(), bytes.size());
    return QAVI_S_OK;
  }

  // Scan context: properties of the next buffer sweep.
  static QAVI_RESULT selectProperties(void* self, const QaviGuid* iid, void** out) {
    Engine* e = of(self);
    if (!e || !iid) return QAVI_E_POINTER;
    if (!(*iid == QUARIX_IID_QAVIPROPERTIES)) return QAVI_E_NOINTERFACE;
    if (out) {
      e->addRef();
      *out = &e->scanContext_;
    }
    return QAVI_S_OK;
  }

  static QAVI_RESULT setNumber(void* self, const char* name, uint32_t value) {
    Engine* e = of(self);
    if (!e || !name) return QAVI_E_POINTER;
    if (std::strcmp(name, "ReadOnly") == 0) {
      e->readOnly_ = value != 0;
    } else if (std::strcmp(name, "Disinfect") == 0) {
      e->disinfect_ = value != 0;
    } else {
      return QAVI_E_NOT_SUPPORTED;
    }
    return QAVI_S_OK;
  }

  static QAVI_RESULT setText(void* self, const char* name, const char* value) {
    Engine* e = of(self);
    if (!e || !name || !value) return QAVI_E_POINTER;
    if (std::strcmp(name, "Genes/Extn/Url") != 0) return QAVI_E_NOT_SUPPORTED;
    // Copied, so the caller's text may go away afterwards. It holds until a buffer sweep has used
    // it; an empty value turns the URL search off.
    e->url_ = value;
    return QAVI_S_OK;
  }

  static constexpr QaviCleanupHelperVtbl kCleanupTable = {faceQueryInterface, faceAddRef, faceRelease,
                                                          selectThreat, cleanupItem};
  static constexpr QaviScanContextVtbl kScanContextTable = {
      faceQueryInterface, faceAddRef, faceRelease, selectProperties, notImplemented, setNumber, setText};

  // Callers find methods by position, so entries must keep their places. Slots without a method
  // here answer QAVI_E_NOTIMPL.
  static constexpr CIQavi4Vtbl kTable = {
      faceQueryInterface,   faceAddRef,      faceRelease,    notImplemented,    initialise,
      registerNotification, engineVersion,   terminate,      setConfigDefaults, notImplemented,
      notImplemented,       notImplemented,  setConfigValue, getConfigValue,    notImplemented,
      notImplemented,       notImplemented,  notImplemented, notImplemented,    notImplemented,
      notImplemented,       notImplemented,  sweepBuffer,    notImplemented,    sweepStream,
      notImplemented,       notImplemented,  notImplemented, loadVirusData,     notImplemented,
      accumulatedThreats,   clearAccumulator};

  // Each face stores this, which stays right because Object can be neither copied nor assigned.
  Face engine_{&kTable, this};
  Face cleanup_{&kCleanupTable, this};
  Face scanContext_{&kScanContextTable, this};
  std::unique_ptr<Detection> selected_;
  std::string url_;
  bool readOnly_ = false;
  bool disinfect_ = true;
  bool initialised_ = false;
  std::string moniker_;
  void* notify_ = nullptr;
  void* notifyContext_ = nullptr;
  Options options_;
  std::shared_ptr<const ThreatData> known_;
  std::vector<uint8_t> block_;
  // Null until something has been accumulated. The list is const because it may be shared; finish
  // replaces it as a whole.
  std::shared_ptr<const Detections> accumulated_;
};

class ClassFactory final : public Object {
 public:
  void* face(const QaviGuid& iid) override {
    return iid == IID_IUnknown || iid == IID_IClassFactory ? &face_ : nullptr;
  }
  void* self() { return &face_; }

 private:
  // The new engine starts with a count of 1 and a successful query makes it 2, so the release
  // leaves 1 for the caller. If the identifier is unknown, the release brings the count to 0 and
  // the engine deletes itself.
  static QAVI_RESULT createInstance(void* self, void* outer, const QaviGuid* iid, void** out) {
    if (!self || !iid || !out) return QAVI_E_POINTER;
    *out = nullptr;
    if (outer) return QAVI_E_NOAGGREGATION;
    void* engine = newEngine();
    const QAVI_RESULT r = faceQueryInterface(engine, iid, out);
    faceRelease(engine);
    return r;
  }
  // Agrees without counting anything; no lock is kept.
  static QAVI_RESULT lockServer(void*, int32_t) { return QAVI_S_OK; }
  static constexpr QaviClassFactoryVtbl kTable = {faceQueryInterface, faceAddRef, faceRelease, createInstance,
                                                  lockServer};
  Face face_{&kTable, this};
};

}  // namespace

// The caller owns the first reference and ends the object by releasing it; the same holds for the
// factory below.
void* newEngine() { return (new Engine)->self(); }
void* newClassFactory() { return (new ClassFactory)->self(); }

}  // namespace qavi
