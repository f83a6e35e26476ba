#include "updatelib/QU/FileCache.h"

#include "updatelib/QU/Handle.h"

namespace QU {

void initCache(Handle&) {}

bool copyFromCache(Handle&, const std::wstring&, std::uint64_t) { return false; }

void cleanupCache(Handle&) {}

}  // namespace QU
