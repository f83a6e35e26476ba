#pragma once

// Calling engine objects: an object is a pointer to a record whose first
// field points to its table of functions.

#include <cstdint>
#include <memory>

#include "platform/engine/Qavi.h"

namespace scanserver {

template <class Table>
const Table& qaviTable(void* object) {
  return *reinterpret_cast<const Table*>(static_cast<QaviUnknown*>(object)->lpVtbl);
}

inline void qaviRelease(void* object) {
  if (object) static_cast<QaviUnknown*>(object)->lpVtbl->Release(object);
}

// One reference to an engine object, released at the end of its scope.
struct QaviReleaser {
  void operator()(void* object) const { qaviRelease(object); }
};
using QaviRef = std::unique_ptr<void, QaviReleaser>;

// A result as the "%08lx" of the log lines expects it.
inline unsigned long qaviHex(QAVI_RESULT result) { return static_cast<uint32_t>(result); }

}  // namespace scanserver
