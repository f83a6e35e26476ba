#pragma once

// A scripted scanning engine for tests: the tables of the engine contract
// with answers a test chooses (per option, load and version results, data
// files, archive types, sweep results and items, the accumulator, clean-up
// items, scan-context failures), recording every call in order. It is
// handed to the adapter in place of the installed engine
// (scanserver::ScopedQaviLibrary) and serves the edge cases our engine never
// produces. Test support only.
//
// Any thread may call the objects; the script is read under the engine's
// lock at every call, so a test may change it with `change` while sessions
// run. The engine must outlive every object it handed out.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Mutex.h"
#include "platform/engine/Qavi.h"
#include "scanserver/adapter/QaviLibrary.h"

namespace fakeengine {

// One option. Options not in the script are kept as written and read back
// (empty before the first write).
struct Option {
  std::optional<std::string> value;     // its value before any write
  QAVI_RESULT readResult = QAVI_S_OK;   // GetConfigValue: a failure leaves the buffer alone
  QAVI_RESULT writeResult = QAVI_S_OK;  // SetConfigValue: a failure keeps the old value
};

struct DataFile {
  std::string name;  // the full path
  uint32_t type = kQaviDataTypeSignatures;
  uint32_t state = kQaviDataStateCurrent;
  QaviDate date{2024, 5, 0, 5, 0, 0, 0, 0};  // Sunday 2024-05-05
  QAVI_RESULT nameResult = QAVI_S_OK, typeResult = QAVI_S_OK, stateResult = QAVI_S_OK, dateResult = QAVI_S_OK;
};

struct ArchiveType {
  std::string optionName;
  uint16_t nextResult = QAVI_PARCEL_OK;  // GetNextArchiveType
  uint16_t nameResult = QAVI_PARCEL_OK;  // GetOptionName
};

// The container of a type-3 data file, found by directory and base name
// ("/VDL/" + "archives" for "/VDL/archives.v"); a file not listed has none.
struct Container {
  uint16_t createResult = QAVI_PARCEL_OK;       // CreateParceler with the extensions
  uint16_t plainCreateResult = QAVI_PARCEL_OK;  // ... and with none
  uint16_t listResult = QAVI_PARCEL_OK;         // CreateParcelArchList
  uint16_t countResult = QAVI_PARCEL_OK;        // GetArchiveTypeCount
  std::vector<ArchiveType> types{};
};

struct Identity {
  QAVI_RESULT queryResult = QAVI_S_OK;  // QueryExtension
  int32_t subType = 0;
  QAVI_RESULT subTypeResult = QAVI_S_OK;
  std::string longName{};
  QAVI_RESULT lengthResult = QAVI_S_OK;    // the length question
  QAVI_RESULT longNameResult = QAVI_S_OK;  // reading the text
};

// One sweep result. An answer left empty fails its call (E_FAIL) and writes nothing.
struct Found {
  std::string name;
  std::optional<int32_t> threatClass = kQaviClassThreat;
  std::optional<int32_t> disinfect = 0;
  std::optional<int32_t> fullScan = 0;
  std::optional<int32_t> single = 1;
  bool nameFails = false;
  std::optional<Identity> identity{};  // none: no extension
};

// One clean-up item: its content (none: size 0). Texts are handed out with
// their terminator.
struct CleanupItem {
  std::optional<std::string> content;
  QAVI_RESULT readResult = QAVI_S_OK;
};

struct Accumulator {
  QAVI_RESULT getResult = QAVI_S_OK;
  bool enumerator = true;  // an enumerator comes back
  bool threat = true;      // holding one threat
  QAVI_RESULT resetResult = QAVI_S_OK;
  QAVI_RESULT nextResult = QAVI_S_OK;  // used when negative
  QAVI_RESULT selectResult = QAVI_S_OK;
  std::array<CleanupItem, 4> items;  // kQaviCleanupXml .. kQaviCleanupByteCode
  QAVI_RESULT clearResult = QAVI_S_OK;
};

struct ScanContext {
  QAVI_RESULT queryResult = QAVI_S_OK;
  QAVI_RESULT selectResult = QAVI_S_OK, urlResult = QAVI_S_OK, disinfectResult = QAVI_S_OK,
              readOnlyResult = QAVI_S_OK;
};

// How a sweep ends.
enum class Hold {
  None,           // at once, after one OkToContinue
  UntilStop,      // asks OkToContinue until the host says stop (then aborted)
  UntilFinished,  // as UntilStop, or until finishSweeps() lets it end normally
};

struct Script {
  QAVI_RESULT classObjectResult = QAVI_S_OK;
  QAVI_RESULT createResult = QAVI_S_OK;
  QAVI_RESULT initialiseResult = QAVI_S_OK;
  QAVI_RESULT registerResult = QAVI_S_OK;
  QAVI_RESULT defaultsResult = QAVI_S_OK;
  bool cleanupHelper = true;
  std::map<std::string, Option, std::less<>> options;

  QAVI_RESULT loadResult = QAVI_S_OK;
  QAVI_RESULT versionResult = QAVI_S_OK;
  uint32_t engineVersion = 0x00050002;    // 5.2
  uint32_t extendedVersion = 0x00070011;  // revision 7, build 17
  std::string dataVersion = "5.91";
  QaviDate releaseDate{2024, 5, 0, 5, 0, 0, 0, 0};
  uint32_t threatCount = 4321;
  std::vector<DataFile> dataFiles;
  std::map<std::string, Container, std::less<>> containers;

  QAVI_RESULT sweepResult = QAVI_S_OK;
  std::vector<Found> found;
  QAVI_RESULT resultsResetResult = QAVI_S_OK;
  Hold hold = Hold::None;
  Accumulator accumulator;
  ScanContext scanContext;
};

class FakeEngine final : public scanserver::QaviLibrary {
 public:
  explicit FakeEngine(Script script = {});
  ~FakeEngine() override;
  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  void change(const std::function<void(Script&)>& edit);
  Script script() const;

  // Every call, in order ("SetConfigValue EnableAutoStop 3 1", "Terminate").
  std::vector<std::string> calls() const;
  // Those that begin with the prefix.
  std::vector<std::string> calls(std::string_view prefix) const;
  void clearCalls();
  // Waits until a call beginning with the prefix was made.
  bool waitForCall(std::string_view prefix, std::chrono::seconds limit = std::chrono::seconds(60)) const;
  // The last value written to each option of the n-th engine object (from 0).
  std::map<std::string, std::string> written(size_t engine) const;
  size_t engineCount() const;
  // The scheduling of the thread that last wrote the option: "nice=<n> io=<class>".
  std::string writerPriority(const std::string& option) const;
  // Objects handed out and not yet released.
  int liveObjects() const;
  // The bytes the last stream sweep read through the host's stream.
  std::string lastSweptBytes() const;
  // Lets every held sweep end normally.
  void finishSweeps();

  // The engine's exports.
  QAVI_RESULT getClassObject(const QaviGuid* classId, const QaviGuid* iid, void** out) override;
  uint16_t createParceler(void** container, const QaviGuid* iid, const char* directory, const char* baseName,
                          const QaviParcelOptions* options, const QaviFileAccess* access) override;
  uint16_t createParcelArchList(void** list, const QaviGuid* iid, void* container,
                                const char* section) override;

  // Used by the objects.
  void record(std::string call);
  void objectMade();
  void objectGone();
  size_t engineMade();
  void wrote(size_t engine, const std::string& name, const std::string& value);  // on the writing thread
  void swept(std::string bytes);
  uint64_t finishedSweeps() const;

 private:
  mutable platform::Mutex mutex_;
  mutable platform::CondVar changed_;
  Script script_ QX_GUARDED_BY(mutex_);
  std::vector<std::string> calls_ QX_GUARDED_BY(mutex_);
  std::vector<std::map<std::string, std::string>> written_ QX_GUARDED_BY(mutex_);
  std::map<std::string, std::string> writerPriority_ QX_GUARDED_BY(mutex_);
  int live_ QX_GUARDED_BY(mutex_) = 0;
  std::string swept_ QX_GUARDED_BY(mutex_);
  uint64_t finished_ QX_GUARDED_BY(mutex_) = 0;
};

// A result as the call list writes it: "0x80040231".
std::string hex(QAVI_RESULT result);

}  // namespace fakeengine
