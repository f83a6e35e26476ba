#include "platform/engine/Engine.h"

#include <memory>
#include <string>
#include <vector>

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
    out = uint64_t(high) << 32 | low;
    return r;
  }
  QAVI_RESULT read(uint8_t* buffer, uint32_t size, uint32_t& count) {
    count = 0;
    return table_->ReadStream(stream_, buffer, size, &count);
  }

 private:
  void* stream_;
  const CIQaviStream2Vtbl* table_;
};

class Engine final : public Object {
 public:
  void* face(const QaviGuid& iid) override {
    if (iid == IID_IUnknown || iid == QUARIX_IID_QAVI4) return &engine_;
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
  static void faceOfHostRelease(void* object) { static_cast<QaviUnknown*>(object)->lpVtbl->Release(object); }

  // Options learn the archive names of the data the process has loaded.
  void learnData() {
    if (auto data = processThreatData(); data && data != known_) {
      options_.addArchiveTypes(data->archiveTypes);
      known_ = data;
    }
  }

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
    static_cast<QaviUnknown*>(notify)->lpVtbl->AddRef(notify);
    e->dropNotify();
    e->notify_ = notify;
    e->notifyContext_ = context;
    return QAVI_S_OK;
  }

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
      if (!iidEnum || !(*iidEnum == QUARIX_IID_ENUM_IDEDETAILS)) return QAVI_E_NOINTERFACE;
      *dataFiles = newDataFileEnum(data);
    }
    return QAVI_S_OK;
  }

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
    e->learnData();
    return r;
  }

  // What every sweep does once the bytes have been looked at.
  QAVI_RESULT finish(const ThreatData& data, const DetectionSink& sink, QAVI_RESULT failure, void** results) {
    if (options_.flag("ThreatAccumulation") && !sink.empty()) {
      auto kept = std::make_shared<Detections>(accumulated_ ? *accumulated_ : Detections());
      for (const Detection& d : *sink.detections()) kept->push_back(d);
      accumulated_ = std::move(kept);
    }
    if (results) *results = newSweepResultsEnum(sink.detections());
    if (!sink.empty()) return QAVI_S_THREAT_FOUND;
    if (failure < 0) return failure;
    return data.expired ? QAVI_E_DATA_OUTDATED : QAVI_S_OK;
  }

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

  QAVI_RESULT sweepHostStream(const ThreatData& data, const char* name, void* stream, void** results) {
    SweepHooks hooks(notify_, notifyContext_, name);
    DetectionSink sink(options_, hooks);
    QAVI_RESULT failure = QAVI_S_OK;
    if (!hooks.fileFound()) return finish(data, sink, QAVI_E_ABORTED, results);
    HostStream in(stream);
    uint64_t total = 0;
    if (QAVI_RESULT r = in.rewind(); r < 0) return finish(data, sink, r, results);
    if (QAVI_RESULT r = in.length(total); r < 0) return finish(data, sink, r, results);
    if (block_.empty()) block_.resize(kQaviSweepBlockSize);
    PatternScanner scanner(data, sink, "");
    uint64_t done = 0;
    while (done < total) {
      if (done > 0 && !hooks.okToContinue(done, total)) {
        failure = QAVI_E_ABORTED;
        break;
      }
      const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kQaviSweepBlockSize, total - done));
      uint32_t count = 0;
      if (QAVI_RESULT r = in.read(block_.data(), want, count); r < 0) {
        failure = r;
        break;
      }
      if (count == 0) break;  // the file is shorter than its length said
      done += count;
      if (!scanner.feed(block_.data(), count)) break;
    }
    return finish(data, sink, failure, results);
  }

  static QAVI_RESULT sweepBuffer(void* self, const char* name, uint32_t length, const uint8_t* bytes,
                                 const QaviGuid* iidResults, void** results) {
    Engine* e = of(self);
    if (!e || (!bytes && length > 0)) return QAVI_E_POINTER;
    std::shared_ptr<const ThreatData> data;
    if (QAVI_RESULT r = e->checkSweep(iidResults, results, data); r != QAVI_S_OK) return r;
    SweepHooks hooks(e->notify_, e->notifyContext_, name ? name : "");
    DetectionSink sink(e->options_, hooks);
    if (!hooks.fileFound()) return e->finish(*data, sink, QAVI_E_ABORTED, results);
    PatternScanner scanner(*data, sink, "");
    if (length > 0) scanner.feed(bytes, length);
    return e->finish(*data, sink, QAVI_S_OK, results);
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
    e->accumulated_.reset();
    return QAVI_S_OK;
  }

  static constexpr CIQavi4Vtbl kTable = {
      faceQueryInterface,   faceAddRef,      faceRelease,    notImplemented,    initialise,
      registerNotification, engineVersion,   terminate,      setConfigDefaults, notImplemented,
      notImplemented,       notImplemented,  setConfigValue, getConfigValue,    notImplemented,
      notImplemented,       notImplemented,  notImplemented, notImplemented,    notImplemented,
      notImplemented,       notImplemented,  sweepBuffer,    notImplemented,    sweepStream,
      notImplemented,       notImplemented,  notImplemented, loadVirusData,     notImplemented,
      accumulatedThreats,   clearAccumulator};

  Face engine_{&kTable, this};
  bool initialised_ = false;
  std::string moniker_;
  void* notify_ = nullptr;
  void* notifyContext_ = nullptr;
  Options options_;
  std::shared_ptr<const ThreatData> known_;
  std::vector<uint8_t> block_;
  std::shared_ptr<const Detections> accumulated_;
};

class ClassFactory final : public Object {
 public:
  void* face(const QaviGuid& iid) override {
    return iid == IID_IUnknown || iid == IID_IClassFactory ? &face_ : nullptr;
  }
  void* self() { return &face_; }

 private:
  static QAVI_RESULT createInstance(void* self, void* outer, const QaviGuid* iid, void** out) {
    if (!self || !iid || !out) return QAVI_E_POINTER;
    *out = nullptr;
    if (outer) return QAVI_E_NOAGGREGATION;
    void* engine = newEngine();
    const QAVI_RESULT r = faceQueryInterface(engine, iid, out);
    faceRelease(engine);
    return r;
  }
  static QAVI_RESULT lockServer(void*, int32_t) { return QAVI_S_OK; }
  static constexpr QaviClassFactoryVtbl kTable = {faceQueryInterface, faceAddRef, faceRelease, createInstance,
                                                  lockServer};
  Face face_{&kTable, this};
};

}  // namespace

void* newEngine() { return (new Engine)->self(); }
void* newClassFactory() { return (new ClassFactory)->self(); }

}  // namespace qavi
