#pragma once

// Whole-file hash signatures: tables of MD5, SHA-1 and SHA-256 digests (with
// the file size they were taken of, or any), and the digests of one stream
// computed while its bytes go by, so no file is read twice.

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codec/OpenSsl.h"
#include "platform/engine/format/VdlFormat.h"

namespace qavi {

enum class HashKind { kMd5, kSha1, kSha256 };
inline constexpr size_t kHashKinds = 3;

// Built once with the threat data, then only read.
class FileHashes {
 public:
  FileHashes();
  // A kFileHash signature.
  void add(vdl::Signature signature);
  // Makes the tables; add nothing afterwards.
  void build();
  bool empty() const { return signatures_.empty(); }
  bool wants(HashKind kind) const { return !tables_[index(kind)].empty(); }
  const EVP_MD* algorithm(HashKind kind) const { return algorithms_[index(kind)].get(); }
  // The first signature of that digest and size, or null.
  const vdl::Signature* find(HashKind kind, std::string_view digest, uint64_t size) const;

 private:
  static size_t index(HashKind kind) { return static_cast<size_t>(kind); }
  // Sorted by digest (then by signature), searched once per stream.
  struct Entry {
    std::array<uint8_t, 32> digest{};
    uint32_t id = 0;
    bool operator<(const Entry& other) const {
      const int order = std::memcmp(digest.data(), other.digest.data(), digest.size());
      return order != 0 ? order < 0 : id < other.id;
    }
  };
  static Entry entryOf(std::string_view digest, uint32_t id);
  std::array<std::vector<Entry>, kHashKinds> tables_;
  std::array<std::unique_ptr<EVP_MD, platform::OpenSslFree<EVP_MD_free>>, kHashKinds> algorithms_;
  std::vector<vdl::Signature> signatures_;
};

// The digests one stream needs. Not shared between threads.
class StreamDigests {
 public:
  explicit StreamDigests(const FileHashes& hashes);
  void update(const uint8_t* bytes, size_t size);
  // `size` zero bytes; a hole too large to hash makes the digests unusable.
  void zeros(uint64_t size);
  // The signature the stream's digests and size match, or null.
  const vdl::Signature* match(uint64_t size);

 private:
  const FileHashes& hashes_;
  std::array<platform::MdCtxPtr, kHashKinds> contexts_;
  bool usable_ = true;
};

}  // namespace qavi
