/*
 * Gives the adapter one engine per process behind the QaviLibrary interface. qaviLibrary() returns
 * the replacement if one is set, and otherwise loads the installed library on first need and
 * forwards calls through function pointers found by name. Both choices live in a single slot whose
 * mutex covers each read and change. ScopedQaviLibrary swaps the replacement in and puts the
 * earlier one back.
 */
#include "scanserver/adapter/QaviLibrary.h"

#include <dlfcn.h>

#include <memory>

#include "foundation/logger/Logger.h"
#include "platform/core/Mutex.h"
#include "platform/core/SystemPath.h"
#include "platform/settings/InstallSettings.h"
#include "scanserver/engine/EngineSettings.h"

namespace scanserver {
namespace {

// The installed engine: its three exports, looked up by name.
class DynamicQaviLibrary final : public QaviLibrary {
 public:
  static std::unique_ptr<DynamicQaviLibrary> load(const std::string& path) {
    // Kept loaded for the life of the process: the handle is never closed.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // dlerror() clears the stored error when read, so it is called once and its answer kept; it
    // can be null.
    if (!handle) {
      const char* error = ::dlerror();
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "Failed to load the scanning engine '%s': %s", path.c_str(),
                 error ? error : "unknown error");
      return nullptr;
    }
    auto library = std::make_unique<DynamicQaviLibrary>();
    // A missing export does not fail the load. Its pointer stays null, and the matching method
    // answers with an error code on each call.
    library->getClassObject_ = reinterpret_cast<DllGetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
    library->createParceler_ = reinterpret_cast<CreateParcelerFn>(::dlsym(handle, "CreateParceler"));
    library->createParcelArchList_ =
        reinterpret_cast<CreateParcelArchListFn>(::dlsym(handle, "CreateParcelArchList"));
    if (!library->getClassObject_)
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "The scanning engine '%s' has no DllGetClassObject", path.c_str());
    return library;
  }

  QAVI_RESULT getClassObject(const QaviGuid* classId, const QaviGuid* iid, void** out) override {
    if (!getClassObject_) {
      // Clears the output so that a caller who looks at it after the error does not find an old
      // pointer.
      if (out) *out = nullptr;
      return QAVI_E_CLASSNOTAVAILABLE;
    }
    return getClassObject_(classId, iid, out);
  }
  uint16_t createParceler(void** container, const QaviGuid* iid, const char* directory, const char* baseName,
                          const QaviParcelOptions* options, const QaviFileAccess* access) override {
    if (!createParceler_) return QAVI_PARCEL_E_NOINTERFACE;
    return createParceler_(container, iid, directory, baseName, options, access);
  }
  uint16_t createParcelArchList(void** list, const QaviGuid* iid, void* container,
                                const char* section) override {
    if (!createParcelArchList_) return QAVI_PARCEL_E_NOINTERFACE;
    return createParcelArchList_(list, iid, container, section);
  }

 private:
  DllGetClassObjectFn getClassObject_ = nullptr;
  CreateParcelerFn createParceler_ = nullptr;
  CreateParcelArchListFn createParcelArchList_ = nullptr;
};

// The process's engine: the installed library once loaded, and the one a
// test put in its place.
struct LibrarySlot {
  platform::Mutex mutex;
  std::unique_ptr<DynamicQaviLibrary> installed QX_GUARDED_BY(mutex);
  QaviLibrary* replacement QX_GUARDED_BY(mutex) = nullptr;
};

// A function-local static is constructed on first use, and the language makes that safe when
// several threads arrive at once.
LibrarySlot& slot() {
  static LibrarySlot s;
  return s;
}

}  // namespace

std::string qaviLibraryPath() {
  return platform::systemPath(
      platform::installSetting(kEngineSettingsGroup, kEngineLibraryKey, kDefaultEngineLibrary));
}

QaviLibrary* qaviLibrary() {
  LibrarySlot& s = slot();
  // Held through the load as well, so two threads making the first call cannot both open the
  // library. The returned pointer outlives the lock because an installed library, once set, is not
  // replaced.
  platform::MutexLock lock(s.mutex);
  if (s.replacement) return s.replacement;
  if (!s.installed) s.installed = DynamicQaviLibrary::load(qaviLibraryPath());
  return s.installed.get();
}

ScopedQaviLibrary::ScopedQaviLibrary(QaviLibrary& library) {
  LibrarySlot& s = slot();
  platform::MutexLock lock(s.mutex);
  // Remembering the earlier replacement lets scopes nest, provided they end in reverse order. Only
  // the address of the library is kept, so it must outlive the scope.
  previous_ = s.replacement;
  s.replacement = &library;
}

ScopedQaviLibrary::~ScopedQaviLibrary() {
  LibrarySlot& s = slot();
  platform::MutexLock lock(s.mutex);
  s.replacement = previous_;
}

}  // namespace scanserver
