#pragma once

#include <cstdint>

// The identity of one version of a file: a SHA-256 digest over its change
// time, size, first bytes and path. The all-zero digest marks an empty slot
// of the clean cache and is never a member.
struct cleancache_hash {
  std::uint8_t digest[32];
};
static_assert(sizeof(cleancache_hash) == 32);
