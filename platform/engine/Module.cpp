// The library's exports: the class object, and the archive containers of the
// threat data.

#include "platform/engine/Engine.h"
#include "platform/engine/HostServices.h"
#include "platform/engine/Qavi.h"

#define QAVI_EXPORT extern "C" __attribute__((visibility("default")))

QAVI_EXPORT QAVI_RESULT DllGetClassObject(const QaviGuid* classId, const QaviGuid* iid, void** out) {
  if (!classId || !iid || !out) return QAVI_E_POINTER;
  *out = nullptr;
  if (!(*classId == QUARIX_CLASSID_QAVI)) return QAVI_E_CLASSNOTAVAILABLE;
  // Without the host's platform functions the engine could not read its data.
  if (!qavi::hostServices()) return QAVI_E_CLASSNOTAVAILABLE;
  void* factory = qavi::newClassFactory();
  const QAVI_RESULT r = qavi::faceQueryInterface(factory, iid, out);
  qavi::faceRelease(factory);
  return r;
}
