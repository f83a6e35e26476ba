// A program that loads the engine without exporting the platform shim:
// prints what DllGetClassObject answers.

#include <dlfcn.h>

#include <cstdio>

#include "platform/engine/Qavi.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  void* engine = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!engine) return 3;
  auto get = reinterpret_cast<DllGetClassObjectFn>(::dlsym(engine, "DllGetClassObject"));
  if (!get) return 4;
  void* factory = nullptr;
  std::printf("0x%08x\n", static_cast<unsigned>(get(&QUARIX_CLASSID_QAVI, &IID_IClassFactory, &factory)));
  return 0;
}
