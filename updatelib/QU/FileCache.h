#pragma once

#include <cstdint>
#include <string>

namespace QU {

class Handle;

// Indexes every cache folder of the session by the MD5 of its files.
void initCache(Handle& session);
// True when the repository file now lies in the local repository with the
// right content, copied from a cache.
bool copyFromCache(Handle& session, const std::wstring& name, std::uint64_t size);
// Saves the indexes that changed.
void cleanupCache(Handle& session);

}  // namespace QU
