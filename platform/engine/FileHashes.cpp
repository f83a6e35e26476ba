/*
 * Files whole-file signatures into one table per digest length, then hashes a stream piece by
 * piece and looks its digests up. The add() calls come first, then build(), whose sorting find()
 * relies on. A StreamDigests made after that opens contexts just for the kinds whose tables hold
 * entries, takes the stream in order through update() and zeros(), and ends with one match() given
 * the total size.
 */
#include "platform/engine/FileHashes.h"

#include <algorithm>
#include <cstring>

namespace qavi {
namespace {

constexpr const char* kAlgorithmNames[kHashKinds] = {"MD5", "SHA1", "SHA256"};
constexpr size_t kDigestSizes[kHashKinds] = {16, 20, 32};
// Holes of sparse content are hashed up to this size.
constexpr uint64_t kMaxHashedHole = uint64_t(256) << 20;

}  // namespace

FileHashes::FileHashes() {
  for (size_t k = 0; k < kHashKinds; ++k)
    algorithms_[k].reset(EVP_MD_fetch(nullptr, kAlgorithmNames[k], nullptr));
}

// Shorter digests keep zeros in their tail, so all kinds compare over the full 32 bytes: an MD5
// fills bytes 0 to 15 and leaves 16 to 31 zero in table and key alike.
FileHashes::Entry FileHashes::entryOf(std::string_view digest, uint32_t id) {
  Entry e;
  std::memcpy(e.digest.data(), digest.data(), std::min(digest.size(), e.digest.size()));
  e.id = id;
  return e;
}

void FileHashes::add(vdl::Signature signature) {
  for (size_t k = 0; k < kHashKinds; ++k) {
    if (signature.pattern.size() != kDigestSizes[k]) continue;
    // The id is the index the signature takes on the next line, so this must run before that push,
    // which also moves the pattern away.
    tables_[k].push_back(entryOf(signature.pattern, static_cast<uint32_t>(signatures_.size())));
    signatures_.push_back(std::move(signature));
    return;
  }
}

void FileHashes::build() {
  for (auto& table : tables_) std::sort(table.begin(), table.end());
}

const vdl::Signature* FileHashes::find(HashKind kind, std::string_view digest, uint64_t size) const {
  const auto& table = tables_[index(kind)];
  const Entry key = entryOf(digest, 0);
  // With id 0 the key sorts no later than any entry of its digest, so the walk starts at the first
  // duplicate and goes on in the order added.
  for (auto it = std::lower_bound(table.begin(), table.end(), key);
       it != table.end() && std::memcmp(it->digest.data(), key.digest.data(), key.digest.size()) == 0; ++it) {
    const vdl::Signature& s = signatures_[it->id];
    if ((s.flags & vdl::kAnySize) || s.offset == size) return &s;
  }
  return nullptr;
}

StreamDigests::StreamDigests(const FileHashes& hashes) : hashes_(hashes) {
  for (size_t k = 0; k < kHashKinds; ++k) {
    const auto kind = static_cast<HashKind>(k);
    if (!hashes.wants(kind) || !hashes.algorithm(kind)) continue;
    platform::MdCtxPtr context(EVP_MD_CTX_new());
    if (context && EVP_DigestInit_ex(context.get(), hashes.algorithm(kind), nullptr) == 1)
      contexts_[k] = std::move(context);
  }
}

void StreamDigests::update(const uint8_t* bytes, size_t size) {
  for (auto& context : contexts_)
    if (context && EVP_DigestUpdate(context.get(), bytes, size) != 1) usable_ = false;
}

void StreamDigests::zeros(uint64_t size) {
  if (size > kMaxHashedHole) {
    usable_ = false;
    return;
  }
  static const uint8_t kZeros[1 << 16] = {};
  while (size > 0) {
    // A hole of 150000 bytes goes in as 65536, 65536 and 18928.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, sizeof kZeros));
    update(kZeros, n);
    size -= n;
  }
}

const vdl::Signature* StreamDigests::match(uint64_t size) {
  if (!usable_) return nullptr;
  for (size_t k = 0; k < kHashKinds; ++k) {
    if (!contexts_[k]) continue;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(contexts_[k].get(), digest, &length) != 1) continue;
    const std::string_view text(reinterpret_cast<const char*>(digest), length);
    if (const vdl::Signature* s = hashes_.find(static_cast<HashKind>(k), text, size)) return s;
  }
  return nullptr;
}

}  // namespace qavi
