// A signed program for the code-signing tests: prints "ready", then waits
// until its standard input closes. Tests change the marker's last byte to
// tamper with a copy.
#include <cstdio>

// volatile: read from the file at run time, never folded by the compiler.
volatile const char kTamperMarker[] = "QUARIX-CODESIGN-TAMPER-MARKER-0";

int main() {
  std::printf("ready %c\n", kTamperMarker[sizeof kTamperMarker - 2]);
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  return 0;
}
