/*
 * Installs the engine library and a compiled test set at the paths the platform helpers give, then
 * drives the engine through its C function tables. EngineLibrary finds the entry points,
 * EngineObject makes and initialises one engine from them, and the sweep methods turn its answers
 * into plain values through readResults. The constructor loads no virus data; that takes a
 * separate call to load().
 */
#include "testing/enginefixture/EngineFixture.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"
#include "platform/value/Value.h"
#include "scanserver/engine/EngineSettings.h"

namespace enginefixture {
namespace {

// A file that cannot be opened yields an empty string, so the failure shows only where the text is
// used.
std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::filesystem::path builtEngineLibrary() { return QUARIX_ENGINE_LIBRARY; }
std::filesystem::path testSetSignatureList() {
  return std::filesystem::path(QUARIX_ENGINE_DATA_DIR) / "quarix-test.sigs";
}
std::filesystem::path testSetTypeFile() { return std::filesystem::path(QUARIX_ENGINE_DATA_DIR) / "vvf.xml"; }

// The paths come from systemPath, not from `root`. Existing copies are overwritten, so a second
// call replaces the engine.
std::filesystem::path installEngine(const testkit::SandboxRoot& root) {
  (void)root;
  const std::filesystem::path target = platform::systemPath(scanserver::kDefaultEngineLibrary);
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::copy_file(builtEngineLibrary(), target, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(QUARIX_ENGINE_PYEXEC, target.parent_path() / "libqavi-pyexec.so",
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::create_directories(platform::installSettingsPath("engine").parent_path());
  platform::Dictionary settings;
  // The setting holds the default path itself, not the systemPath result in `target`.
  settings.set(scanserver::kEngineLibraryKey,
               platform::Value(std::string(scanserver::kDefaultEngineLibrary)));
  if (!platform::plist::write(platform::installSettingsPath(scanserver::kEngineSettingsGroup),
                              platform::Value(std::move(settings)), platform::plist::Format::Xml))
    throw std::runtime_error("cannot write the engine install setting");
  return target;
}

std::filesystem::path dataFolder(const testkit::SandboxRoot&) {
  return platform::systemPath("/Library/Quarix Anti-Virus/VDL");
}

vdl::Manifest installTestSet(const testkit::SandboxRoot& root,
                             const std::function<void(vdl::CompileOptions&)>& change) {
  vdl::CompileOptions options;
  options.folder = dataFolder(root);
  options.lists.push_back({"quarix-test.vdb", readText(testSetSignatureList())});
  options.dataVersion = "1.0.33";
  options.archiveTypes = {{"zip", "Zip"}, {"gzip", "GZip"}, {"tar", "Tar"}};
  options.typeFile = testSetTypeFile();
  // Runs after the defaults are set, so it can replace any of them; an empty function is skipped.
  if (change) change(options);
  std::string error;
  auto manifest = vdl::compileSet(options, &error);
  if (!manifest) throw std::runtime_error("cannot make the test set: " + error);
  return *manifest;
}

// Needs a test set installed before, and `change` must hold a function. Only the manifest is
// written, so the data files stay as they were.
void rewriteManifest(const testkit::SandboxRoot& root, const std::function<void(vdl::Manifest&)>& change) {
  const std::filesystem::path path = dataFolder(root) / vdl::kManifestName;
  auto manifest = vdl::parseManifest(readText(path));
  if (!manifest) throw std::runtime_error("no manifest to rewrite");
  change(*manifest);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << vdl::writeManifest(*manifest);
}

// The handle is not kept, so the library stays loaded and the pointers stay valid until the
// process ends. DllGetClassObject is required; the other two pointers may be null.
EngineLibrary::EngineLibrary(const std::filesystem::path& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw std::runtime_error(std::string("cannot load the engine: ") + ::dlerror());
  getClassObject = reinterpret_cast<DllGetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
  createParceler = reinterpret_cast<CreateParcelerFn>(::dlsym(handle, "CreateParceler"));
  createParcelArchList = reinterpret_cast<CreateParcelArchListFn>(::dlsym(handle, "CreateParcelArchList"));
  if (!getClassObject) throw std::runtime_error("the engine exports no DllGetClassObject");
}

// Releases the enumerator after copying its items, so the caller must not use `results`
// afterwards; null gives an empty list. Each object's table pointer is viewed as the table type of
// the interface it was obtained for.
std::vector<Found> readResults(void* results) {
  std::vector<Found> out;
  if (!results) return out;
  auto* list = static_cast<QaviUnknown*>(results);
  const auto* table = reinterpret_cast<const QaviEnumVtbl*>(list->lpVtbl);
  table->Reset(results);
  while (true) {
    void* item = nullptr;
    uint32_t fetched = 0;
    if (table->Next(results, 1, &item, &fetched) != QAVI_S_OK || fetched != 1) break;
    const auto* r = reinterpret_cast<const QaviSweepResultVtbl*>(static_cast<QaviUnknown*>(item)->lpVtbl);
    Found f;
    char text[256] = {};
    if (r->GetThreatName(item, 127, text, nullptr) == QAVI_S_OK) f.name = text;
    r->GetThreatClass(item, &f.threatClass);
    r->GetDisinfectable(item, &f.disinfectable);
    if (r->GetLocation(item, sizeof text, text, nullptr) == QAVI_S_OK) f.location = text;
    r->GetOffset(item, &f.offset);
    void* identity = nullptr;
    // The identity extension is optional; without it subtype and longName keep their defaults. Its
    // reference is released separately from the item's.
    if (r->QueryExtension(item, &QUARIX_IID_IDENTITY_EXT, &identity) == QAVI_S_OK) {
      const auto* id = reinterpret_cast<const QaviIdentityVtbl*>(static_cast<QaviUnknown*>(identity)->lpVtbl);
      id->GetSubType(identity, &f.subtype);
      uint32_t length = 0;
      // The first call has no buffer and only asks for the length; the second gets one byte more
      // for the terminating zero.
      if (id->GetLongName(identity, 0, nullptr, &length) == QAVI_S_OK) {
        std::string name(length + 1, '\0');
        if (id->GetLongName(identity, length + 1, name.data(), &length) == QAVI_S_OK)
          f.longName = name.c_str();
      }
      id->Release(identity);
    }
    r->Release(item);
    out.push_back(f);
  }
  table->Release(results);
  return out;
}

EngineObject::EngineObject(const EngineLibrary& library) {
  void* factory = nullptr;
  if (library.getClassObject(&QUARIX_CLASSID_QAVI, &IID_IClassFactory, &factory) != QAVI_S_OK)
    throw std::runtime_error("no class factory");
  const auto* f = reinterpret_cast<const QaviClassFactoryVtbl*>(static_cast<QaviUnknown*>(factory)->lpVtbl);
  const QAVI_RESULT made = f->CreateInstance(factory, nullptr, &QUARIX_IID_QAVI4, &engine_);
  // Released before `made` is checked, so the failing path gives the factory back too.
  f->Release(factory);
  if (made != QAVI_S_OK) throw std::runtime_error("no engine object");
  table_ = reinterpret_cast<const CIQavi4Vtbl*>(static_cast<QaviUnknown*>(engine_)->lpVtbl);
  // Numbers the objects of this process: the first is Scan00000001, whose 12 characters and
  // terminating zero fit the 16 bytes.
  static std::atomic<uint32_t> number{0};
  char moniker[16];
  std::snprintf(moniker, sizeof moniker, "Scan%08x", ++number);
  table_->Initialise(engine_, moniker);
  notify_ = new_CIQaviNotify();
  table_->RegisterNotification(engine_, &QUARIX_IID_SWEEPNOTIFY3, notify_, &context_);
}

// Terminate comes before the engine's Release, as it needs the object alive. The notifier goes
// last because the engine was registered with it.
EngineObject::~EngineObject() {
  table_->Terminate(engine_);
  table_->Release(engine_);
  notify_->lpVtbl->Release(notify_);
}

QAVI_RESULT EngineObject::load() { return table_->LoadVirusData(engine_); }

QAVI_RESULT EngineObject::set(const char* name, const char* value, uint32_t type) {
  return table_->SetConfigValue(engine_, name, type, value);
}

// Asks for the number type, whatever type the value was set with. The answer ends at its first
// zero byte.
std::optional<std::string> EngineObject::get(const char* name, uint32_t size) {
  std::string buffer(size, '\0');
  uint32_t length = 0;
  if (table_->GetConfigValue(engine_, name, kQaviValueNumber, size, buffer.data(), &length) != QAVI_S_OK)
    return std::nullopt;
  return std::string(buffer.c_str());
}

// `length` is the caller's claim and is not compared with the file. Results are read before the
// stream is released, and closing fd is left to the caller, as sweepFile shows.
SweepOutcome EngineObject::sweepDescriptor(int fd, uint64_t length, const char* name) {
  CIQaviStream2* stream = new_CIQaviStream();
  stream->fd = fd;
  stream->length = length;
  stream->position = 0;
  void* results = nullptr;
  SweepOutcome outcome;
  outcome.result = table_->SweepStream(engine_, name, &QUARIX_IID_QAVISTREAM2, stream,
                                       &QUARIX_IID_ENUM_SWEEPRESULTS2, &results);
  outcome.found = readResults(results);
  stream->lpVtbl->Release(stream);
  return outcome;
}

// An unopenable file throws, so a returned outcome comes from the engine itself.
SweepOutcome EngineObject::sweepFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path.string());
  struct stat status {};
  ::fstat(fd, &status);
  SweepOutcome outcome = sweepDescriptor(fd, static_cast<uint64_t>(status.st_size), path.c_str());
  ::close(fd);
  return outcome;
}

// The engine takes a 32-bit length, so `bytes` must stay below 4 GiB. Results are read whatever
// code came back.
SweepOutcome EngineObject::sweepBuffer(std::string_view bytes) {
  void* results = nullptr;
  SweepOutcome outcome;
  outcome.result = table_->SweepBuffer(engine_, "", static_cast<uint32_t>(bytes.size()),
                                       reinterpret_cast<const uint8_t*>(bytes.data()),
                                       &QUARIX_IID_ENUM_SWEEPRESULTS2, &results);
  outcome.found = readResults(results);
  return outcome;
}

// Creates missing folders and replaces an existing file. The temporary stream closes before the
// return, so the path can be read at once.
std::filesystem::path writeFile(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(content.data(), static_cast<std::streamsize>(content.size()));
  return path;
}

}  // namespace enginefixture
