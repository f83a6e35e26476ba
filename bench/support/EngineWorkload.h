#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

// The engine benchmarks' workload, shared so that every comparison with
// clamscan sweeps the same files with the same signatures: random byte
// patterns as our signature list and as clamscan's .ndb, and files of
// random bytes, some carrying one pattern each.
namespace benchsupport {

struct SignatureSet {
  std::vector<std::string> patterns;  // 16 to 24 random bytes each
  std::string ours;                   // "Bench-Sig-<i>;1;0;*;<hex>;;" lines
  std::string ndb;                    // "Bench-Sig-<i>:0:*:<hex>" lines
};
SignatureSet makeSignatureSet(int count, std::mt19937_64& random);

struct FileSet {
  std::vector<std::filesystem::path> files;
  std::uint64_t bytes = 0;
};

// Writes `size` random bytes to `path`, with `planted` (when not empty) in
// the middle; a file already of that size is kept as it is.
void writeRandomFile(const std::filesystem::path& path, std::size_t size, std::mt19937_64& random,
                     const std::string& planted = {});

// The engine tree: 490 files of 512 B to 4 MiB (about 400 MB) in `folder`,
// 12 of them carrying a pattern.
FileSet makeEngineTree(const std::filesystem::path& folder, const SignatureSet& set, std::mt19937_64& random);

// The public-format workload: .ndb patterns with wildcards (two fixed runs
// around one wildcard form each) and .hdb MD5 hashes, most of them of no
// file, over a tree of many small files, some carrying a pattern's instance
// and some hashed into the .hdb.
struct PublicSignatureSet {
  std::vector<std::string> instances;  // bytes each pattern matches
  std::string ndb;                     // "Bench-Wild-<i>:0:*:<hexsig>" lines
  std::string hdb;                     // "<md5>:<size>:Bench-Hash-<i>" lines, without the planted ones
};
PublicSignatureSet makePublicSignatureSet(int patterns, int hashes, std::mt19937_64& random);

// The tree of the public-format workload: `files` files of 1 to 64 KiB in
// `folder`, kPublicPlantedPatterns carrying an instance, and
// kPublicPlantedHashes whose MD5s are added to `set.hdb`.
FileSet makePublicTree(const std::filesystem::path& folder, PublicSignatureSet& set, int files,
                       std::mt19937_64& random);

inline constexpr int kPublicPatterns = 2000;
inline constexpr int kPublicHashes = 100000;
inline constexpr int kPublicTreeFiles = 4000;
inline constexpr int kPublicPlantedPatterns = 20;
inline constexpr int kPublicPlantedHashes = 20;

inline constexpr int kEngineSignatures = 2000;
inline constexpr int kEngineTreeFiles = 490;
inline constexpr int kEngineTreePlanted = 12;
// The seed of the engine benchmarks' workload.
inline constexpr std::uint64_t kEngineSeed = 33;

}  // namespace benchsupport
