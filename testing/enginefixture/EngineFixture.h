#pragma once

// The scanning engine and its test set for tests: installs the engine
// library and a threat-data set into a sandbox root, loads the library and
// drives engine objects through the contract, with the host's own notify and
// stream objects. Test support only.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/Qavi.h"
#include "platform/engine/format/Compiler.h"
#include "scanserver/engine/QaviCallbacks.h"
#include "testing/testkit/SandboxRoot.h"

namespace enginefixture {

// The harmless markers of the shipped test set (platform/engine/data).
inline constexpr std::string_view kThreatMarker = "QUARIX-ANTIVIRUS-TEST-MARKER!$QX-THREAT*";
inline constexpr std::string_view kThreatName = "Quarix-Test-Threat";
inline constexpr std::string_view kPuaMarker = "QUARIX-ANTIVIRUS-TEST-MARKER!$QX-PUA-ADWARE*";
inline constexpr std::string_view kPuaName = "Quarix-Test-PUA";
inline constexpr std::string_view kPuaLongName = "PUA.Adware.QuarixTest";
inline constexpr int32_t kPuaSubtype = 12;                                 // "Adware" in the set's vvf.xml
inline constexpr std::string_view kHeaderMarker = "QXTEST-HEADER-MARKER";  // only at offset 0
inline constexpr std::string_view kHeaderName = "Quarix-Test-Header";
inline constexpr std::string_view kDisinfectMarker = "QUARIX-ANTIVIRUS-TEST-MARKER!$QX-DISINFECT*";
inline constexpr std::string_view kDisinfectName = "Quarix-Test-Disinfectable";
inline constexpr std::string_view kUrlMarker = "quarix-antivirus-test-url.invalid";
inline constexpr std::string_view kUrlName = "Quarix-Test-Url";

// The engine library of the build and the sources of the test set.
std::filesystem::path builtEngineLibrary();
std::filesystem::path testSetSignatureList();
std::filesystem::path testSetTypeFile();

// Copies the engine library below the root, at the "engine" install
// setting's default place, and answers that path.
std::filesystem::path installEngine(const testkit::SandboxRoot& root);
// The root's threat-data folder.
std::filesystem::path dataFolder(const testkit::SandboxRoot& root);
// Compiles the test set (dated today, archive types listed) into the root's
// data folder; `change` may alter the compile first. Answers the manifest.
vdl::Manifest installTestSet(const testkit::SandboxRoot& root,
                             const std::function<void(vdl::CompileOptions&)>& change = {});
// Rewrites the manifest of the root's data folder.
void rewriteManifest(const testkit::SandboxRoot& root, const std::function<void(vdl::Manifest&)>& change);

// The engine library, loaded with dlopen and never unloaded (the engine
// keeps its threat data for the life of the process).
class EngineLibrary {
 public:
  // Throws std::runtime_error when it cannot be loaded.
  explicit EngineLibrary(const std::filesystem::path& path);
  DllGetClassObjectFn getClassObject = nullptr;
  CreateParcelerFn createParceler = nullptr;
  CreateParcelArchListFn createParcelArchList = nullptr;
};

struct Found {
  std::string name;
  int32_t threatClass = 0;
  int32_t subtype = 0;
  std::string longName;
  int32_t disinfectable = 0;
  std::string location;
  uint64_t offset = 0;
};

struct SweepOutcome {
  QAVI_RESULT result = 0;
  std::vector<Found> found;
};

// Reads every item of a sweep-results enumerator (and releases it).
std::vector<Found> readResults(void* results);

// One engine object, initialised, with a notify object of the host registered.
class EngineObject {
 public:
  explicit EngineObject(const EngineLibrary& library);
  ~EngineObject();
  EngineObject(const EngineObject&) = delete;
  EngineObject& operator=(const EngineObject&) = delete;

  void* object() const { return engine_; }
  const CIQavi4Vtbl& table() const { return *table_; }
  CIQaviNotify* notify() const { return notify_; }

  QAVI_RESULT load();
  QAVI_RESULT set(const char* name, const char* value, uint32_t type = kQaviValueNumber);
  // The value, or nothing when GetConfigValue fails.
  std::optional<std::string> get(const char* name, uint32_t size = 256);

  SweepOutcome sweepFile(const std::filesystem::path& path);
  // Sweeps a descriptor through a stream object of the host (position 0).
  SweepOutcome sweepDescriptor(int fd, uint64_t length, const char* name = "");
  SweepOutcome sweepBuffer(std::string_view bytes);

 private:
  void* engine_ = nullptr;
  const CIQavi4Vtbl* table_ = nullptr;
  CIQaviNotify* notify_ = nullptr;
  int context_ = 0;  // handed to the engine as the callbacks' context
};

// A file in a folder with the content.
std::filesystem::path writeFile(const std::filesystem::path& path, std::string_view content);

}  // namespace enginefixture
