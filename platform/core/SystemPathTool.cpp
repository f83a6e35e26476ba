// quarix-system-path: prints where each system path lies below $QUARIX_ROOT,
// one a line, so scripts and the installer lay files down where the daemons
// look for them.
//   quarix-system-path "/Library/Quarix Anti-Virus/Settings" ...
#include <cstdio>

#include "platform/core/SystemPath.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quarix-system-path ABSOLUTE_PATH...\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) std::printf("%s\n", platform::systemPath(argv[i]).c_str());
  return 0;
}
