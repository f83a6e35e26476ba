#include "bench/support/EngineWorkload.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <span>

#include "platform/codec/Hex.h"

namespace benchsupport {

namespace fs = std::filesystem;

namespace {

std::string hexOf(const std::string& bytes) {
  return platform::hexEncode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

SignatureSet makeSignatureSet(int count, std::mt19937_64& random) {
  SignatureSet set;
  for (int i = 0; i < count; ++i) {
    std::string p(16 + random() % 9, '\0');
    for (char& c : p) c = static_cast<char>(random());
    set.patterns.push_back(p);
  }
  for (int i = 0; i < count; ++i) {
    const std::string name = "Bench-Sig-" + std::to_string(i);
    set.ours += name + ";1;0;*;" + hexOf(set.patterns[i]) + ";;\n";
    set.ndb += name + ":0:*:" + hexOf(set.patterns[i]) + "\n";
  }
  return set;
}

void writeRandomFile(const fs::path& path, std::size_t size, std::mt19937_64& random, const std::string& planted) {
  std::error_code error;
  if (fs::exists(path, error) && fs::file_size(path, error) == size) return;
  std::vector<char> block(size);
  for (std::size_t k = 0; k < size; k += 8) {
    const std::uint64_t v = random();
    std::memcpy(block.data() + k, &v, std::min<std::size_t>(8, size - k));
  }
  if (!planted.empty())
    std::memcpy(block.data() + size / 2, planted.data(), std::min(planted.size(), size - size / 2));
  std::ofstream(path, std::ios::binary).write(block.data(), static_cast<std::streamsize>(size));
}

FileSet makeEngineTree(const fs::path& folder, const SignatureSet& set, std::mt19937_64& random) {
  FileSet tree;
  fs::create_directories(folder);
  for (int i = 0; i < kEngineTreeFiles; ++i) {
    const double t = double(i) / (kEngineTreeFiles - 1);
    const auto size = static_cast<std::size_t>(512 * std::pow(8192.0, std::sqrt(t)));
    const fs::path path = folder / ("file" + std::to_string(i) + ".bin");
    tree.files.push_back(path);
    tree.bytes += size;
    const bool plant = i % (kEngineTreeFiles / kEngineTreePlanted) == 1;
    writeRandomFile(path, size, random, plant ? set.patterns[(i * 131) % set.patterns.size()] : std::string());
  }
  return tree;
}

}  // namespace benchsupport
