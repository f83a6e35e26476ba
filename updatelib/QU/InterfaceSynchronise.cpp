// The flat interface: the synchronise runs.
#include "updatelib/QU/FileCache.h"
#include "updatelib/QU/InterfaceEntry.h"
#include "updatelib/QU/Synchronise.h"

using namespace QU::entry;

namespace {

QU_Result synchronise(void* session, bool supplementsOnly) {
  return sessionResult(session, [&](QU::Handle& s) {
    QU::Handle::BusyRun run(s);
    QU_Result result = 15;  // a failure the engine does not map
    try {
      QU::initCache(s);
      result = QU::doSynchronise(s, supplementsOnly);
    } catch (...) {
    }
    try {
      QU::cleanupCache(s);
    } catch (...) {
    }
    return result;
  });
}

}  // namespace

extern "C" {

QU_Result QU_synchronise(void* session) { return synchronise(session, false); }

QU_Result QU_synchroniseSupplements(void* session) { return synchronise(session, true); }

}  // extern "C"
