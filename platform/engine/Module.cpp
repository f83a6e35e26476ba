// The library's exports: the class object, and the archive containers of the
// threat data.

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "platform/engine/Engine.h"
#include "platform/engine/HostServices.h"
#include "platform/engine/Parcel.h"
#include "platform/engine/Qavi.h"

#define QAVI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The script-execution helper lies beside the engine; loaded for the whole
// process, so the host's PythonCleanup finds its entry by name.
void loadScriptHelper() {
  static std::once_flag once;
  std::call_once(once, [] {
    Dl_info self{};
    if (!::dladdr(reinterpret_cast<void*>(&loadScriptHelper), &self) || !self.dli_fname) return;
    std::string path = self.dli_fname;
    const size_t slash = path.rfind('/');
    path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "libqavi-pyexec.so";
    ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);  // optional: without it clean-up scripts fail
  });
}

}  // namespace

QAVI_EXPORT QAVI_RESULT DllGetClassObject(const QaviGuid* classId, const QaviGuid* iid, void** out) {
  if (!classId || !iid || !out) return QAVI_E_POINTER;
  *out = nullptr;
  if (!(*classId == QUARIX_CLASSID_QAVI)) return QAVI_E_CLASSNOTAVAILABLE;
  // Without the host's platform functions the engine could not read its data.
  if (!qavi::hostServices()) return QAVI_E_CLASSNOTAVAILABLE;
  loadScriptHelper();
  void* factory = qavi::newClassFactory();
  const QAVI_RESULT r = qavi::faceQueryInterface(factory, iid, out);
  qavi::faceRelease(factory);
  return r;
}

QAVI_EXPORT uint16_t CreateParceler(void** container, const QaviGuid* iid, const char* directory,
                                    const char* baseName, const QaviParcelOptions* options,
                                    const QaviFileAccess* access) {
  return qavi::createParceler(container, iid, directory, baseName, options, access);
}

QAVI_EXPORT uint16_t CreateParcelArchList(void** list, const QaviGuid* iid, void* container,
                                          const char* section) {
  return qavi::createParcelArchList(list, iid, container, section);
}
