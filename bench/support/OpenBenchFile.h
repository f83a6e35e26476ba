#pragma once

#include <string>

namespace benchsupport {

// The file the open benchmarks open: 4 KiB in a private tmpfs of this
// process, which fanotify listeners can watch without seeing the machine.
// Call first in main, while the process has one thread; false (said on
// standard output) where the tmpfs cannot be had, and the benchmark skips.
bool prepareOpenBenchFile();
// Its path, once prepared.
std::string openBenchFile();

}  // namespace benchsupport
