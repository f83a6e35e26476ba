#pragma once

#include <string>
#include <vector>

// Runs the registered benchmarks with the console report, then prints each
// named benchmark's time as a multiple of its anchor's, measured in the same
// run ("ratio <benchmark> / <anchor> = 12.3").
namespace benchsupport {

struct Ratio {
  std::string benchmark;  // full run names, e.g. "BM_Read/64"
  std::string anchor;
};

int runWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios);

}  // namespace benchsupport
