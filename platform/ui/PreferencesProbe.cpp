// Reads or writes a preference file in a process of its own:
//   probe write FILE KEY VALUE   stores VALUE as a float
//   probe read FILE KEY          prints the float ("%.9g") or "absent"
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ui/UserPreferences.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string mode = argv[1];
  platform::ui::UserPreferences preferences(argv[2]);
  if (mode == "write" && argc == 5) {
    preferences.setFloat(argv[3], std::strtof(argv[4], nullptr));
    return preferences.synchronize() ? 0 : 1;
  }
  if (mode == "read") {
    auto value = preferences.floatForKey(argv[3]);
    if (value) std::printf("%.9g\n", static_cast<double>(*value));
    else std::printf("absent\n");
    return 0;
  }
  return 2;
}
