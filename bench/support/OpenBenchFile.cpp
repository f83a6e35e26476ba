/*
 * Both functions ask the testkit for the private tmpfs, one to write the file and the other to
 * name it, so the path lies in the mount that was written.
 */
#include "bench/support/OpenBenchFile.h"

#include <fstream>
#include <iostream>

#include "testing/testkit/PrivateTmpfs.h"

namespace benchsupport {

bool prepareOpenBenchFile() {
  const auto& tmpfs = testkit::enterPrivateTmpfs();
  if (!tmpfs.entered) {
    std::cout << "skipped: needs root for a private tmpfs (" << tmpfs.refusal << ")" << std::endl;
    return false;
  }
  std::ofstream(openBenchFile()) << std::string(4096, 'x');
  return true;
}

std::string openBenchFile() { return (testkit::enterPrivateTmpfs().mountPoint / "bench-file").string(); }

}  // namespace benchsupport
