// Time to validate a signed executable against the publisher requirement, for
// a 1 MB and a 50 MB file (generated at start, signed with the build's
// development chain).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include "platform/codesign/CodesignTestSupport.h"
#include "platform/codesign/DetachedSignature.h"
#include "support/codesign/QMESigningValidator.h"

namespace {

namespace fs = std::filesystem;

// The constructor does the whole setup: it makes a private directory, loads the signing identity,
// then writes and signs one file per size. A failed step throws, so no benchmark runs on a missing
// or unsigned file.
struct SignedFiles {
  fs::path dir;
  SignedFiles() {
    char pattern[] = "/tmp/quarix-bench-codesign-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    dir = pattern;
    auto identity = platform::codesign::SigningIdentity::load(codesigntest::makerChainDir());
    if (!identity) throw std::runtime_error("no development signing chain; build quarix_dev_signing_chain");
    // The fixed seed makes the bytes written before signing the same in each run.
    std::mt19937_64 random(42);
    for (size_t megabytes : {1, 50}) {
      fs::path file = path(megabytes);
      std::ofstream out(file, std::ios::binary);
      std::string block(1 << 20, '\0');
      for (size_t i = 0; i < megabytes; ++i) {
        // The 1 MiB block is refilled on each pass, so the 50 MB file is not one block repeated 50
        // times.
        for (auto& c : block) c = static_cast<char>(random());
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
      // Closing writes out what the stream still buffers; signCode opens the file by path and must
      // find it complete.
      out.close();
      if (!platform::codesign::signCode(file.string(), "com.quarix.bench", *identity))
        throw std::runtime_error("cannot sign");
    }
  }
  ~SignedFiles() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path path(size_t megabytes) const { return dir / ("exec-" + std::to_string(megabytes) + "MB"); }
};

// Built on the first call, which BM_ValidatePath makes before its loop, so generating and signing
// stay out of the measured time.
SignedFiles& files() {
  static SignedFiles instance;
  return instance;
}

void BM_ValidatePath(benchmark::State& state) {
  auto megabytes = static_cast<size_t>(state.range(0));
  std::string path = files().path(megabytes).string();
  auto validator = support::QMESigningValidator::init({support::QMESigningValidator::publisherRequirement()});
  for (auto _ : state) {
    bool ok = validator->validatePath(path);
    if (!ok) state.SkipWithError("validation failed");
    benchmark::DoNotOptimize(ok);
  }
  // Counts the generated size, without anything signing adds: 50 << 20 is 52,428,800 bytes per
  // iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(megabytes << 20));
}
// Each argument must be a size that the SignedFiles constructor generates, since it selects the
// file by name.
BENCHMARK(BM_ValidatePath)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_CompileRequirement(benchmark::State& state) {
  for (auto _ : state) {
    auto validator =
        support::QMESigningValidator::init({support::QMESigningValidator::publisherRequirement()});
    benchmark::DoNotOptimize(validator);
  }
}
BENCHMARK(BM_CompileRequirement);

}  // namespace

BENCHMARK_MAIN();
