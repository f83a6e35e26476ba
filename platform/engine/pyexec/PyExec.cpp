// The engine's script-execution helper: a stub. Clean-up scripts are not
// run on this platform, so every request fails with 22.

#include <cstdint>

extern "C" __attribute__((visibility("default"))) int PerformPythonCleanup(void*, void*, void*, uint64_t,
                                                                           void*, void*) {
  return 22;
}
