#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Runs the registered benchmarks with the console report, then prints each
// named benchmark's time as a multiple of its anchor's, measured in the same
// run ("ratio <benchmark> / <anchor> = 12.3").
namespace benchsupport {

struct Ratio {
  // Real time, or the processor time of the benchmark's thread (steadier on
  // a loaded machine for work that never waits).
  enum class Clock { Real, Cpu };

  Ratio(std::string benchmark, std::string anchor, double scale = 1.0, std::string label = {},
        Clock clock = Clock::Real)
      : benchmark(std::move(benchmark)),
        anchor(std::move(anchor)),
        scale(scale),
        label(std::move(label)),
        clock(clock) {}

  std::string benchmark;  // full run names, e.g. "BM_Read/64"
  std::string anchor;
  // Multiplies the quotient: anchor's items over the benchmark's compares
  // time per item of two sizes of one benchmark.
  double scale;
  std::string label;  // printed after the names ("per entry"), may be empty
  Clock clock;
};

int runWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios);

// Rounds a benchmark runs: the environment variable `name` (1 to 99) when
// set, else `fallback`.
int roundsFromEnvironment(const char* name, int fallback);

}  // namespace benchsupport

namespace benchmark {
class State;
}

namespace benchsupport {

// The anchor of inter-process benchmarks: messages of `size` bytes written
// and echoed back over a UNIX socket pair, one round trip per iteration.
void bareSocketPingPong(benchmark::State& state, std::size_t size);

// The same across processes and of any shape: `request` bytes to a peer
// process (quarix_pingpong_peer), `reply` bytes back, per iteration; then
// `afterReply`, when given (work a real caller does with each reply).
void processPingPong(benchmark::State& state, std::size_t request, std::size_t reply,
                     const std::function<void()>& afterReply = {});

}  // namespace benchsupport
