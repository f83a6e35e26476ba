// Decoding a package of 1 GiB of payloads (four large files and many of
// 4 KiB in 256 folders) from a warehouse into an install tree: streamed with
// and without the keyed check value, linked with and without reading the
// payload, beside a plain read-and-write copy of the same files to the same
// places in 4096-byte blocks, the anchor. The table gives MB/s; the ratios
// after it are times against the anchor's (below 1 is faster than the plain
// copy). QUARIX_DECODE_BENCH_MIB changes the size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/RatioReport.h"
#include "testing/warehousebuilder/WarehouseBuilder.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/catalogue.h"
#include "updatelib/bramble/retailer/decoder.h"
#include "updatelib/bramble/retailer/file_package_source.h"
#include "updatelib/bramble/retailer/retailer.h"

namespace {

namespace fs = std::filesystem;
namespace wb = warehousebuilder;

// The one package that the benchmarks here share. The constructor generates inputs, has a
// warehouse built from them, then asks the catalogue which payload belongs at which target path.
// The plain copy works from that list, while the decoders go through source and catalogue, so both
// produce the same files.
struct Package {
  fs::path dir;
  fs::path warehouse;
  fs::path target;
  std::unique_ptr<file_package_source> source;
  bramble::shared_ptr<bramble::catalogue> catalogue;
  std::vector<std::pair<fs::path, fs::path>> copies;  // payload, target: the anchor's work
  std::uint64_t bytes = 0;

  Package() {
    const char* root = std::getenv("TMPDIR");
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable string that
    // then holds the real name.
    std::string pattern = std::string(root != nullptr ? root : "/tmp") + "/quarix-bench-decode-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir = pattern;
    warehouse = dir / "warehouse";
    target = dir / "target";
    const char* size = std::getenv("QUARIX_DECODE_BENCH_MIB");
    const std::uint64_t total = (size != nullptr ? std::strtoull(size, nullptr, 10) : 1024) << 20;

    // Inputs: three quarters in four large files, the rest in files of 4 KiB.
    const fs::path inputs = dir / "inputs";
    fs::create_directories(inputs);
    std::mt19937_64 random(7);
    // Writes random data in pieces of at most 1 MiB (131,072 words of 8 bytes) and returns the
    // path. The generator is captured by reference and runs on from file to file, so contents
    // differ. A 4096-byte file still refills the whole block and writes only its start.
    const auto write_input = [&](const std::string& name, std::uint64_t length) {
      std::ofstream out(inputs / name, std::ios::binary);
      std::vector<std::uint64_t> block(1 << 17);
      for (std::uint64_t written = 0; written < length;) {
        for (auto& word : block) word = random();
        const std::uint64_t piece = std::min<std::uint64_t>(length - written, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(piece));
        written += piece;
      }
      return inputs / name;
    };
    wb::Contents contents;
    for (int i = 0; i < 4; ++i) {
      wb::File large{"large" + std::to_string(i)};
      // Four files of 3/16 make three quarters of the total: at 1 GiB, 192 MiB each and 768 MiB
      // together.
      large.contentFile = write_input(large.name, total * 3 / 16);
      contents.files.push_back(large);
    }
    // At 1 GiB the remaining quarter is 256 MiB, which gives 65,536 files of 4 KiB.
    const std::uint64_t small_files = total / 4 / 4096;
    for (std::uint64_t i = 0; i < small_files; ++i) {
      // A new folder starts at i = 0, 256, 512 and so on, so directories.back() exists before the
      // first small file is added; 65,536 files fill d0 to d255.
      if (i % 256 == 0) contents.directories.push_back({"d" + std::to_string(i / 256)});
      wb::File small{"f" + std::to_string(i)};
      small.contentFile = write_input(small.name, 4096);
      contents.directories.back().files.push_back(small);
    }
    wb::Version version;
    version.package.contents = {contents};
    wb::Catalogue model;
    model.products = {{"Bench", {version}}};
    wb::WarehouseBuilder(warehouse).build(model);
    // The model refers to the inputs by path, so they can go only after build() has run. From here
    // on the warehouse payloads are the source.
    fs::remove_all(inputs);
    wb::writeCertificates(dir / "certs");
    // This setting is global and points into the temporary directory, so main sets it to another
    // path before that directory is removed.
    bramble::retailer::certs_path(utils::NarrowToWide((dir / "certs").string()));

    source =
        std::make_unique<file_package_source>(utils::NarrowToWide(warehouse.string()).c_str(), L"", nullptr);
    catalogue = source->catalogue(L"main");
    bramble::package_version found;
    std::wstring attributes;
    const std::wstring package =
        catalogue->version_entry(catalogue->product_entry(L"Bench"), found, attributes, 1);
    // Listing the files against the real target makes path_to_decode_to() give the places the
    // decoders write to, which the plain copy then uses too.
    bramble::contents_list entries;
    catalogue->decode_file_list(package, utils::NarrowToWide(target.string()), entries, {}, {});
    for (const auto& entry : entries) {
      const fs::path payload = warehouse / utils::WideToNarrow(entry.cdn_name + L".dat");
      copies.emplace_back(payload, utils::WideToNarrow(entry.path_to_decode_to()));
      // The sum of the payload sizes is the byte count behind the throughput of the copy and the
      // decoders alike.
      bytes += fs::file_size(payload);
    }
  }
  ~Package() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  // Called with the timer paused before each iteration, so that files are always created anew and
  // never overwritten or found already in place. Only the top directory is left; creating the
  // subfolders belongs to the timed work.
  void fresh_target() const {
    fs::remove_all(target);
    fs::create_directories(target);
  }
};

// The first benchmark to run builds the package here, ahead of its loop. The directory is removed
// when the static is destroyed, after main returns.
Package& package() {
  static Package instance;
  return instance;
}

void BM_PlainCopy(benchmark::State& state) {
  Package& p = package();
  std::vector<char> block(4096);
  for (auto _ : state) {
    state.PauseTiming();
    p.fresh_target();
    state.ResumeTiming();
    for (const auto& [from, to] : p.copies) {
      fs::create_directories(to.parent_path());
      std::ifstream in(from, std::ios::binary);
      std::ofstream out(to, std::ios::binary | std::ios::trunc);
      // The last short read fails but still delivers bytes, hence the gcount() test. A file of
      // 10,000 bytes gives two full blocks, then a failed read with 1808 bytes, which are written
      // before the break. After a file of exactly 4096 bytes the second read delivers nothing and
      // ends the loop.
      while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        out.write(block.data(), in.gcount());
        if (!in) break;
      }
      // Flushing hands the buffered rest to the system inside the timed part and brings out a late
      // write error, which the destructor would swallow.
      if (!out.flush()) state.SkipWithError("copy failed");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.bytes));
}
BENCHMARK(BM_PlainCopy)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Common body of the four decoding benchmarks, which differ only in flags and in whether a string
// for the check value is passed. Creating the decoder is timed along with the decoding, and each
// iteration gets a new one.
void decode(benchmark::State& state, unsigned flags, bool check_value) {
  Package& p = package();
  for (auto _ : state) {
    state.PauseTiming();
    p.fresh_target();
    state.ResumeTiming();
    // Declared before the decoder, which is given its address, so that it is destroyed after it.
    std::string value;
    const local_package_source& source = *p.source;
    const bramble::shared_ptr<bramble::decoder> decoder = bramble::create_file_decoder_source(
        &source, nullptr, utils::NarrowToWide(p.warehouse.string()), flags, check_value ? &value : nullptr);
    source.decode_package(*p.catalogue, L"Bench", 1, utils::NarrowToWide(p.target.string()), *decoder, {},
                          {});
  }
  // Linked runs are credited with the full payload size as well, so their MB/s tells how fast the
  // package was installed, not how many bytes were moved.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.bytes));
}

void BM_Streamed(benchmark::State& state) { decode(state, 0, false); }
void BM_StreamedWithCheckValue(benchmark::State& state) { decode(state, 0, true); }
void BM_Linked(benchmark::State& state) { decode(state, bramble::decode_by_link, false); }
void BM_LinkedAndRead(benchmark::State& state) {
  decode(state, bramble::decode_by_link | bramble::verify_linked, false);
}
BENCHMARK(BM_Streamed)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamedWithCheckValue)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Linked)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LinkedAndRead)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Ratios find their results by full benchmark name, which contains the iteration count and the
  // real-time suffix. Changing Iterations(3) or UseRealTime() above means changing these strings
  // too.
  const std::string anchor = "BM_PlainCopy/iterations:3/real_time";
  std::vector<benchsupport::Ratio> ratios;
  for (const char* name : {"BM_Streamed", "BM_StreamedWithCheckValue", "BM_Linked", "BM_LinkedAndRead"})
    ratios.push_back({std::string(name) + "/iterations:3/real_time", anchor});
  const int result = benchsupport::runWithRatios(argc, argv, ratios);
  bramble::retailer::certs_path(L".");
  return result;
}
