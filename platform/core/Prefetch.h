#pragma once

namespace platform {

// Tells the processor that the line holding `address` will be read soon.
// GCC 12 drops a prefetch whose address nothing else uses once the caller is
// inlined (its mod-ref analysis); the empty statement, which emits no code,
// keeps it.
inline void prefetchLine(const void* address) {
  asm volatile("" : : "r"(address));
  __builtin_prefetch(address);
}

}  // namespace platform
