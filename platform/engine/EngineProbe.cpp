// A program that exports the engine platform shim, loads the engine installed
// below $QUARIX_ROOT and reports on one data set: each process loads the
// threat data once.
//
//   quarix_engine_probe [--partial] [--twice] [FILE...]
// prints "load 0x%08x", "file <name> <type> <state>" per data file, with
// --twice "again 0x%08x" (a second engine object's load), then
// "sweep <name> 0x%08x [threat...]" per file, swept by an engine object that
// did not load.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/SystemPath.h"
#include "scanserver/engine/EngineSettings.h"
#include "testing/enginefixture/EngineFixture.h"

int main(int argc, char** argv) {
  bool partial = false, twice = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--partial") == 0) {
      partial = true;
    } else if (std::strcmp(argv[i], "--twice") == 0) {
      twice = true;
    } else {
      files.push_back(argv[i]);
    }
  }
  enginefixture::EngineLibrary library(platform::systemPath(scanserver::kDefaultEngineLibrary));
  {
    enginefixture::EngineObject first(library);
    if (partial) first.set("AllowPartialVirusData", "1");
    const QAVI_RESULT loaded = first.load();
    std::printf("load 0x%08x\n", static_cast<unsigned>(loaded));
    void* list = nullptr;
    uint32_t count = 0;
    if (first.table().GetVirusEngineVersion(first.object(), nullptr, nullptr, 0, nullptr, &count, nullptr,
                                            &QUARIX_IID_ENUM_IDEDETAILS, &list) == QAVI_S_OK) {
      const auto* t = reinterpret_cast<const QaviEnumVtbl*>(static_cast<QaviUnknown*>(list)->lpVtbl);
      void* item = nullptr;
      uint32_t fetched = 0;
      while (t->Next(list, 1, &item, &fetched) == QAVI_S_OK) {
        const auto* f = reinterpret_cast<const QaviDataFileVtbl*>(static_cast<QaviUnknown*>(item)->lpVtbl);
        char name[1024] = {};
        uint32_t type = 0, state = 0;
        f->GetName(item, sizeof name, name, nullptr);
        f->GetType(item, &type);
        f->GetState(item, &state);
        const char* base = std::strrchr(name, '/');
        std::printf("file %s %u %u\n", base ? base + 1 : name, type, state);
        f->Release(item);
      }
      t->Release(list);
    }
  }
  if (twice) {
    enginefixture::EngineObject second(library);
    std::printf("again 0x%08x\n", static_cast<unsigned>(second.load()));
  }
  enginefixture::EngineObject later(library);
  for (const std::string& file : files) {
    enginefixture::SweepOutcome outcome = later.sweepFile(file);
    const char* base = std::strrchr(file.c_str(), '/');
    std::printf("sweep %s 0x%08x", base ? base + 1 : file.c_str(), static_cast<unsigned>(outcome.result));
    for (const auto& f : outcome.found) std::printf(" %s", f.name.c_str());
    std::printf("\n");
  }
  return 0;
}
