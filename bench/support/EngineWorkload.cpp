/*
 * Generates signature lists and file trees from a random generator the caller passes through. A
 * signature set is made before its tree, because the tree plants the set's patterns or instances
 * in some of its files. All the files go through `writeRandomFile`, which leaves one of the right
 * size alone, so a folder can be reused between runs. For the public format the data also flows
 * back: the tree adds the MD5s of some of its files to the set, so the .hdb text is complete only
 * after the tree is made.
 */
#include "bench/support/EngineWorkload.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <span>

#include "platform/codec/Digest.h"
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
  // Each pattern goes into both lists under the same name, so the two engines look for the same
  // bytes.
  for (int i = 0; i < count; ++i) {
    const std::string name = "Bench-Sig-" + std::to_string(i);
    set.ours += name + ";1;0;*;" + hexOf(set.patterns[i]) + ";;\n";
    set.ndb += name + ":0:*:" + hexOf(set.patterns[i]) + "\n";
  }
  return set;
}

void writeRandomFile(const fs::path& path, std::size_t size, std::mt19937_64& random, const std::string& planted) {
  std::error_code error;
  // The error codes keep a missing or unreadable file from throwing; it is then written. A kept
  // file draws nothing from `random`.
  if (fs::exists(path, error) && fs::file_size(path, error) == size) return;
  std::vector<char> block(size);
  // Eight bytes per draw, the last copy cut to what is left: at size 1027 the step at 1024 copies
  // 3 bytes.
  for (std::size_t k = 0; k < size; k += 8) {
    const std::uint64_t v = random();
    std::memcpy(block.data() + k, &v, std::min<std::size_t>(8, size - k));
  }
  if (!planted.empty())
    std::memcpy(block.data() + size / 2, planted.data(), std::min(planted.size(), size - size / 2));
  // The temporary stream closes at the end of this statement, so a caller can read the file back
  // at once.
  std::ofstream(path, std::ios::binary).write(block.data(), static_cast<std::streamsize>(size));
}

FileSet makeEngineTree(const fs::path& folder, const SignatureSet& set, std::mt19937_64& random) {
  FileSet tree;
  fs::create_directories(folder);
  for (int i = 0; i < kEngineTreeFiles; ++i) {
    // `t` runs from 0 to 1, and the size from 512 bytes to 512 * 8192 = 4 MiB. The square root
    // makes sizes climb early: a quarter of the way in they are already about 46 KB.
    const double t = double(i) / (kEngineTreeFiles - 1);
    const auto size = static_cast<std::size_t>(512 * std::pow(8192.0, std::sqrt(t)));
    const fs::path path = folder / ("file" + std::to_string(i) + ".bin");
    tree.files.push_back(path);
    tree.bytes += size;
    // 490 / 12 is 40 in whole numbers, so files 1, 41, 81 and on to 481 get a pattern. With 2000
    // patterns, file 41 takes number 41 * 131 % 2000 = 1371.
    const bool plant = i % (kEngineTreeFiles / kEngineTreePlanted) == 1;
    writeRandomFile(path, size, random, plant ? set.patterns[(i * 131) % set.patterns.size()] : std::string());
  }
  return tree;
}

namespace {

std::string randomBytes(std::size_t n, std::mt19937_64& random) {
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Pattern `i` and instance `i` are built together: the same fixed runs of 8 and 6 bytes, with the
// wildcard between them in the .ndb line and bytes it accepts in the instance.
PublicSignatureSet makePublicSignatureSet(int patterns, int hashes, std::mt19937_64& random) {
  PublicSignatureSet set;
  for (int i = 0; i < patterns; ++i) {
    const std::string left = randomBytes(8, random), right = randomBytes(6, random);
    std::string wild, filled;
    switch (i % 5) {
      case 0:
        wild = "??";
        filled = randomBytes(1, random);
        break;
      case 1:
        wild = "{2-6}";
        filled = randomBytes(4, random);
        break;
      // The instance uses the middle alternative, so neither the first nor the last one alone
      // would match it.
      case 2: {
        const std::string a = randomBytes(1, random), b = randomBytes(1, random), c = randomBytes(1, random);
        wild = "(" + hexOf(a) + "|" + hexOf(b) + "|" + hexOf(c) + ")";
        filled = b;
        break;
      }
      // Only the high half of the byte is fixed: 0xA7 gives its first hex digit and "?", and a low
      // half of 3 makes the filler 0xA3.
      case 3: {
        const auto byte = static_cast<uint8_t>(random());
        wild = hexOf(std::string(1, static_cast<char>(byte))).substr(0, 1) + "?";
        filled = std::string(1, static_cast<char>((byte & 0xF0) | (random() & 0x0F)));
        break;
      }
      default:
        wild = "*";
        filled = randomBytes(100, random);
        break;
    }
    set.ndb += "Bench-Wild-" + std::to_string(i) + ":0:*:" + hexOf(left) + wild + hexOf(right) + "\n";
    set.instances.push_back(left + filled + right);
  }
  for (int i = 0; i < hashes; ++i)
    set.hdb += hexOf(randomBytes(16, random)) + ":" + std::to_string(1024 + random() % 65536) +
               ":Bench-Hash-" + std::to_string(i) + "\n";
  return set;
}

// `files` must be at least as large as both planted counts, or a spacing becomes 0 and the
// remainder below divides by it. With 4000 files both are 200: files 1, 201, 401 carry an
// instance, and files 3, 203, 403 are hashed.
FileSet makePublicTree(const fs::path& folder, PublicSignatureSet& set, int files, std::mt19937_64& random) {
  FileSet tree;
  fs::create_directories(folder);
  const int patternEvery = files / kPublicPlantedPatterns, hashEvery = files / kPublicPlantedHashes;
  int hashed = 0;
  for (int i = 0; i < files; ++i) {
    const auto size = static_cast<std::size_t>(1024 + random() % (63 * 1024));
    const fs::path path = folder / ("file" + std::to_string(i) + ".bin");
    tree.files.push_back(path);
    tree.bytes += size;
    const bool plant = i % patternEvery == 1;
    // Planted instances take each wildcard form in turn.
    const std::size_t instance = static_cast<std::size_t>(i / patternEvery) * 101 % set.instances.size();
    writeRandomFile(path, size, random, plant ? set.instances[instance] : std::string());
    if (i % hashEvery == 3) {
      // Hashed from the disk, not from memory, so the MD5 is right for a file kept from an earlier
      // run too.
      set.hdb += platform::digestHex(platform::DigestAlgorithm::md5, readAll(path)) + ":" +
                 std::to_string(size) + ":Bench-Hash-Planted-" + std::to_string(hashed++) + "\n";
    }
  }
  return tree;
}

}  // namespace benchsupport
