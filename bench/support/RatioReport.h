#pragma once

#include <cstddef>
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

namespace benchmark {
class State;
}

namespace benchsupport {

// The anchor of inter-process benchmarks: messages of `size` bytes written
// and echoed back over a UNIX socket pair, one round trip per iteration.
void bareSocketPingPong(benchmark::State& state, std::size_t size);

// The same across processes and of any shape: `request` bytes to a peer
// process (quarix_pingpong_peer), `reply` bytes back, per iteration.
void processPingPong(benchmark::State& state, std::size_t request, std::size_t reply);

}  // namespace benchsupport
