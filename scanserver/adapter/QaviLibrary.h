#pragma once

// The scanning engine's three exports as the adapter calls them. The real
// engine is a shared library named by the "engine" install setting, loaded
// with dlopen once per process; a test hands in another engine with
// ScopedQaviLibrary.

#include <cstdint>
#include <string>

#include "platform/engine/Qavi.h"

namespace scanserver {

class QaviLibrary {
 public:
  virtual ~QaviLibrary() = default;
  virtual QAVI_RESULT getClassObject(const QaviGuid* classId, const QaviGuid* iid, void** out) = 0;
  virtual uint16_t createParceler(void** container, const QaviGuid* iid, const char* directory,
                                  const char* baseName, const QaviParcelOptions* options,
                                  const QaviFileAccess* access) = 0;
  virtual uint16_t createParcelArchList(void** list, const QaviGuid* iid, void* container,
                                        const char* section) = 0;
};

// The engine of this process (any thread): the one a test handed in, else
// the installed library, loaded on first use and never unloaded (the engine
// keeps its threat data for the life of the process). Null, after a
// system-log line, when the library cannot be loaded; a later call tries
// again.
QaviLibrary* qaviLibrary();

// Where the installed library is: the "engine" install setting, a system path.
std::string qaviLibraryPath();

// Makes `library` the process's engine for one scope (tests).
class ScopedQaviLibrary {
 public:
  explicit ScopedQaviLibrary(QaviLibrary& library);
  ~ScopedQaviLibrary();
  ScopedQaviLibrary(const ScopedQaviLibrary&) = delete;
  ScopedQaviLibrary& operator=(const ScopedQaviLibrary&) = delete;

 private:
  QaviLibrary* previous_;
};

}  // namespace scanserver
