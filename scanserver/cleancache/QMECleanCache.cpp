/*
 * Answers whether a file version was already scanned clean, from a fixed hash table in memory that
 * a file carries across restarts. A caller turns a scan record into a digest, looks it up, and
 * after a scan inserts or removes it. Lookups copy a slot between two readings of its stripe's
 * sequence count and retry when that count changed, while writers make the count odd, change the
 * words and make it even again. Saving copies the occupied slots behind an enciphered 128-byte
 * header; loading checks that header, then feeds the digests through the ordinary insertion and
 * empties the table if the list proves wrong.
 */
#include "scanserver/cleancache/QMECleanCache.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

#include "foundation/diaglog/Diagnostics.h"
#include "foundation/diaglog/Sha256.h"
#include "platform/codec/Endian.h"
#include "platform/codec/OpenSsl.h"
#include "platform/codec/UniqueFd.h"
#include "scanserver/cleancache/CleanCacheCipher.h"
#include "scanserver/cleancache/CleanCacheKey.h"

namespace {

constexpr const char* kTag = "oas cache";
// Loading turns down a file with any other number here, so it must change whenever the header
// layout or the meaning of a field does.
constexpr std::uint32_t kFileVersion = 2;
// The fields end at byte 120; the last 8 bytes stay zero. Save and load both expect the cipher to
// turn exactly this many bytes into as many.
constexpr std::size_t kHeaderSize = 128;
// Must stay a multiple of the 32-byte entry, so that no digest is split between two chunks: 4096 /
// 32 = 128 digests at a time.
constexpr std::size_t kReadChunk = 4096;

using platform::loadLittleEndian;
using platform::storeLittleEndian;

// The header in plain, little-endian.
struct CleanCacheHeader {
  std::uint32_t version = kFileVersion;
  std::int64_t saveTime = 0;
  std::uint8_t engineChecksum[32] = {};
  std::uint32_t bitmask = 0;
  std::uint8_t configHash[32] = {};
  std::uint32_t count = 0;
  std::uint8_t digestsChecksum[32] = {};

  // Places each field at a fixed offset instead of copying the struct, whose padding and byte
  // order depend on the platform. Clearing the buffer first gives the gap at bytes 4-7 and the
  // tail at 120-127 a defined value. The offsets must match those in `decode`.
  void encode(std::uint8_t out[kHeaderSize]) const {
    std::memset(out, 0, kHeaderSize);
    storeLittleEndian(out + 0, version, 4);
    storeLittleEndian(out + 8, static_cast<std::uint64_t>(saveTime), 8);
    std::memcpy(out + 16, engineChecksum, 32);
    storeLittleEndian(out + 48, bitmask, 4);
    std::memcpy(out + 52, configHash, 32);
    storeLittleEndian(out + 84, count, 4);
    std::memcpy(out + 88, digestsChecksum, 32);
  }
  // Checks nothing: any 128 bytes give a header, so the caller must compare the version before
  // relying on the other fields.
  static CleanCacheHeader decode(const std::uint8_t in[kHeaderSize]) {
    CleanCacheHeader header;
    header.version = static_cast<std::uint32_t>(loadLittleEndian(in + 0, 4));
    header.saveTime = static_cast<std::int64_t>(loadLittleEndian(in + 8, 8));
    std::memcpy(header.engineChecksum, in + 16, 32);
    header.bitmask = static_cast<std::uint32_t>(loadLittleEndian(in + 48, 4));
    std::memcpy(header.configHash, in + 52, 32);
    header.count = static_cast<std::uint32_t>(loadLittleEndian(in + 84, 4));
    std::memcpy(header.digestsChecksum, in + 88, 32);
    return header;
  }
};

// SHA-256 through OpenSSL, for everything but the file identity.
class Sha256 {
 public:
  // A failure here or in any later step leaves `ok_` false. The later calls then do nothing, so
  // callers need to look only at the end result.
  Sha256() : context_(EVP_MD_CTX_new()) {
    ok_ = context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1;
  }
  void update(const void* data, std::size_t length) {
    ok_ = ok_ && EVP_DigestUpdate(context_.get(), data, length) == 1;
  }
  // False when OpenSSL failed; the digest is then zero.
  bool final(std::uint8_t digest[32]) {
    // One object makes one digest, as nothing sets the context up again afterwards.
    unsigned int length = 0;
    ok_ = ok_ && EVP_DigestFinal_ex(context_.get(), digest, &length) == 1 && length == 32;
    if (!ok_) std::memset(digest, 0, 32);
    return ok_;
  }

 private:
  platform::MdCtxPtr context_;
  bool ok_ = false;
};

// A key that is absent or holds something other than a string adds no bytes to the digest; it is
// not an error.
void update_digest_string(Sha256& digest, const platform::Dictionary& info, const char* key) {
  const auto* value = info.find(key);
  if (!value || !value->isString()) return;
  const auto& text = *value->asString();
  digest.update(text.data(), text.size());
}

// A write may take only part of the data, so the loop moves on by what was taken and starts again
// after a signal. A result of 0 counts as failure, since repeating it could go on forever.
bool writeAll(int fd, const std::uint8_t* data, std::size_t length) {
  while (length > 0) {
    const auto n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// Fills `into` unless the file ends first: the bytes read, or -1.
long readFull(int fd, std::uint8_t* into, std::size_t length) {
  // A single read may return less than asked before the end of the file. Filling the buffer
  // matters to the loader, which cuts each chunk into 32-byte digests from its start; only the
  // last chunk may be short.
  std::size_t got = 0;
  while (got < length) {
    const auto n = ::read(fd, into + got, length - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long>(got);
}

}  // namespace

// `make_unique` zeroes the arrays, and the code relies on it: zero words mean empty slots, and a
// zero sequence count is even, which means no writer is active.
QMECleanCache::QMECleanCache(std::weak_ptr<QMEQaviVersionInfoProvider> provider)
    : provider_(std::move(provider)),
      cache_(std::make_unique<std::atomic<std::uint64_t>[]>(kCacheSize * kWordsPerSlot)),
      sequence_(std::make_unique<std::atomic<std::uint32_t>[]>(kStripes)),
      counters_(std::make_unique<Counters[]>(kCounterSets)) {}

// The lengths are capped before hashing: with `contentLength` 2000 only 512 bytes count, with 100
// all 100 do, and a `path_len` larger than the path array is cut to the array. Without content
// that part adds nothing. The order of the updates is part of the identity; changing it would make
// every stored digest unfindable.
void QMECleanCache::calculateChecksum(const platform::kext::scaninfo_s& record, const std::uint8_t* content,
                                      std::size_t contentLength, cleancache_hash* hash) {
  if (!hash) return;
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, &record.changetime, sizeof record.changetime);
  sha256_update(&context, &record.filesize, sizeof record.filesize);
  if (content)
    sha256_update(&context, content, static_cast<std::uint32_t>(std::min<std::size_t>(contentLength, 512)));
  sha256_update(&context, record.path,
                static_cast<std::uint32_t>(std::min<std::size_t>(record.path_len, sizeof record.path)));
  sha256_final(&context, hash->digest);
}

// ---- slots

QMECleanCache::Digest QMECleanCache::digestOf(const cleancache_hash& hash) {
  // Copies the bytes in memory order, so that copying the words back when saving gives the same 32
  // bytes. `memcpy` also avoids any alignment demand on the byte array.
  Digest digest;
  std::memcpy(digest.words, hash.digest, sizeof digest.words);
  return digest;
}

// Little-endian loading makes the slots the same on any machine. Digest bytes 01 00 05 00 give
// 0x50001 = 327,681, and modulo 327,680 that is slot 1. Both probes can name the same slot.
void QMECleanCache::probeSlots(const cleancache_hash& hash, std::size_t& first, std::size_t& second) {
  first = static_cast<std::size_t>(loadLittleEndian(hash.digest, 4) % kCacheSize);
  second = static_cast<std::size_t>(loadLittleEndian(hash.digest + 4, 4) % kCacheSize);
}

// An even count that is unchanged after the four words were read proves that no writer was in the
// stripe meanwhile. The words themselves are relaxed loads; the acquire fence keeps the second
// look at the count from moving ahead of them. Dropping it could let a mix of two digests through.
// A write to another slot of the same stripe also forces a retry.
QMECleanCache::Digest QMECleanCache::readSlot(std::size_t slot) const {
  const auto& sequence = sequence_[stripeOf(slot)];
  for (unsigned spins = 0;; ++spins) {
    const std::uint32_t before = sequence.load(std::memory_order_acquire);
    if ((before & 1) == 0) {
      Digest digest;
      for (std::size_t w = 0; w < kWordsPerSlot; ++w)
        digest.words[w] = cache_[slot * kWordsPerSlot + w].load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (sequence.load(std::memory_order_relaxed) == before) return digest;
    }
    if (spins >= 64) std::this_thread::yield();  // a writer was stopped in the middle
  }
}

// Relaxed loads are enough because the caller holds the stripe and is thus the only one who can
// change the slot.
QMECleanCache::Digest QMECleanCache::heldSlot(std::size_t slot) const {
  Digest digest;
  for (std::size_t w = 0; w < kWordsPerSlot; ++w)
    digest.words[w] = cache_[slot * kWordsPerSlot + w].load(std::memory_order_relaxed);
  return digest;
}

// The caller must hold the slot's stripe. The ordering towards readers comes from `holdStripe` and
// `releaseStripe`, not from these relaxed stores.
void QMECleanCache::storeSlot(std::size_t slot, const Digest& digest) {
  for (std::size_t w = 0; w < kWordsPerSlot; ++w)
    cache_[slot * kWordsPerSlot + w].store(digest.words[w], std::memory_order_relaxed);
}

// Takes the stripe by moving its count from even to odd, say 6 to 7; an odd count means another
// writer has it. The exchange may also fail without cause, hence the fresh load on each round. It
// is not recursive: a thread taking the same stripe twice would wait for itself forever.
void QMECleanCache::holdStripe(std::size_t stripe) {
  auto& sequence = sequence_[stripe];
  std::uint32_t value = sequence.load(std::memory_order_relaxed);
  for (unsigned spins = 0;; ++spins) {
    if ((value & 1) == 0 && sequence.compare_exchange_weak(value, value + 1, std::memory_order_acquire,
                                                           std::memory_order_relaxed))
      break;
    if (spins >= 64) std::this_thread::yield();
    value = sequence.load(std::memory_order_relaxed);
  }
  // Readers that see any of the new words also see the odd count.
  std::atomic_thread_fence(std::memory_order_release);
}

// Makes the count even again, 7 to 8. The release order ensures that a reader who sees the new
// count also sees the new words.
void QMECleanCache::releaseStripe(std::size_t stripe) {
  sequence_[stripe].fetch_add(1, std::memory_order_release);
}

// Holds the stripes of a digest's two probe slots, the lower first, so that
// two writers never wait for each other in a circle.
class QMECleanCache::SlotPair {
 public:
  // Two different slots may share a stripe, as 5 and 4101 both fall in stripe 5. It must then be
  // taken only once, or this thread would wait for itself.
  SlotPair(QMECleanCache& cache, std::size_t first, std::size_t second)
      : cache_(cache),
        low_(std::min(stripeOf(first), stripeOf(second))),
        high_(std::max(stripeOf(first), stripeOf(second))) {
    cache_.holdStripe(low_);
    if (high_ != low_) cache_.holdStripe(high_);
  }
  // Skips the second release when both slots share a stripe: an extra increment would leave the
  // count odd, and every later reader and writer of that stripe would spin.
  ~SlotPair() {
    if (high_ != low_) cache_.releaseStripe(high_);
    cache_.releaseStripe(low_);
  }
  SlotPair(const SlotPair&) = delete;
  SlotPair& operator=(const SlotPair&) = delete;

 private:
  QMECleanCache& cache_;
  const std::size_t low_, high_;
};

// The multiplication spreads the hash into the upper bits, and the shift by 60 keeps the top four,
// a number from 0 to 15. The assertion ties that range to the number of sets. Several threads may
// share a set, so updates must remain atomic.
QMECleanCache::Counters& QMECleanCache::counters() {
  // Threads are spread over the sets by a hash of their identity.
  thread_local const std::size_t set = static_cast<std::size_t>(
      (std::hash<std::thread::id>{}(std::this_thread::get_id()) * 0x9E3779B97F4A7C15ull) >> 60);
  static_assert(kCounterSets == 16);
  return counters_[set];
}

std::uint64_t QMECleanCache::sum(std::atomic<std::uint64_t> Counters::*counter) const {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < kCounterSets; ++i)
    total += (counters_[i].*counter).load(std::memory_order_relaxed);
  return total;
}

// A digest may be inserted by one thread and removed by another, so a single set can be negative:
// +5 in one and -2 in another make 3 entries. A sum taken while writers run may fall below zero
// for a moment and is then shown as 0.
std::uint64_t QMECleanCache::entries() const {
  std::int64_t total = 0;
  for (std::size_t i = 0; i < kCounterSets; ++i)
    total += counters_[i].entries.load(std::memory_order_relaxed);
  return total > 0 ? static_cast<std::uint64_t>(total) : 0;
}
std::uint64_t QMECleanCache::readHits() const { return sum(&Counters::readHits); }
std::uint64_t QMECleanCache::readMisses() const { return sum(&Counters::readMisses); }
std::uint64_t QMECleanCache::writeHits() const { return sum(&Counters::writeHits); }
std::uint64_t QMECleanCache::writeFirstTryMisses() const { return sum(&Counters::writeFirstTryMisses); }
std::uint64_t QMECleanCache::writeSecondTryMisses() const { return sum(&Counters::writeSecondTryMisses); }

// ---- lookups and changes

bool QMECleanCache::isFileClean(const cleancache_hash& hash) {
  // No stripe is held here. Each slot is read whole, but the two are read one after the other and
  // not as a pair.
  std::size_t first, second;
  probeSlots(hash, first, second);
  const Digest digest = digestOf(hash);
  auto& count = counters();
  if (readSlot(first) == digest) {
    // An empty slot equals the zero digest, so without this test such a hash would be reported as
    // a hit.
    if (digest.isZero()) {
      quarix_diagnostics(kTag, "Checking clean cache for empty cache value.  Will never be cached.");
      count.readMisses.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    count.readHits.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  // (The zero digest's two slots are one: it never gets here as a member.)
  if (!digest.isZero() && readSlot(second) == digest) {
    count.readHits.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  count.readMisses.fetch_add(1, std::memory_order_relaxed);
  return false;
}

// Both stripes are held from the comparison to the store, so two threads inserting the same digest
// cannot put it into both slots. Removal relies on this, as it clears one slot only.
void QMECleanCache::fileIsClean(const cleancache_hash& hash) {
  const Digest digest = digestOf(hash);
  if (digest.isZero()) {
    quarix_diagnostics(kTag, "Never entering empty hash value as clean.  Will never be cached.");
    return;
  }
  std::size_t first, second;
  probeSlots(hash, first, second);
  auto& count = counters();
  SlotPair held(*this, first, second);
  const Digest inFirst = heldSlot(first);
  const Digest inSecond = heldSlot(second);
  if (inFirst == digest || inSecond == digest) return;
  // Counts every new digest, wherever it ends up; the two miss counters are subsets of it. A
  // digest already present has returned above and counts nowhere.
  count.writeHits.fetch_add(1, std::memory_order_relaxed);
  if (inFirst.isZero()) {
    storeSlot(first, digest);
    count.entries.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  count.writeFirstTryMisses.fetch_add(1, std::memory_order_relaxed);
  if (inSecond.isZero()) {
    storeSlot(second, digest);
    count.entries.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // Both taken: the first slot's occupant is forgotten.
  count.writeSecondTryMisses.fetch_add(1, std::memory_order_relaxed);
  // One digest replaces another, so the number of entries stays as it is. The forgotten file
  // version merely misses at its next lookup.
  storeSlot(first, digest);
}

void QMECleanCache::fileIsDirty(const cleancache_hash& hash) {
  const Digest digest = digestOf(hash);
  // Never a member: an empty slot equals it, and zeroing that would only
  // miscount the entries.
  if (digest.isZero()) return;
  std::size_t first, second;
  probeSlots(hash, first, second);
  SlotPair held(*this, first, second);
  const std::size_t slot = heldSlot(first) == digest    ? first
                           : heldSlot(second) == digest ? second
                                                        : kCacheSize;
  // `kCacheSize` is one past the last slot and stands for "not found", for instance when the
  // digest was pushed out by another.
  if (slot == kCacheSize) return;
  storeSlot(slot, Digest{});
  counters().entries.fetch_sub(1, std::memory_order_relaxed);
}

// Looks at each slot without holding it first, so empty ones cost no write to the sequence count.
// The value is tested again once the stripe is held, because another thread may have removed it in
// between; counting it twice would spoil `entries`. A digest inserted behind the sweep by another
// thread stays.
void QMECleanCache::purge() {
  auto& count = counters();
  for (std::size_t slot = 0; slot < kCacheSize; ++slot) {
    if (readSlot(slot).isZero()) continue;
    holdStripe(stripeOf(slot));
    if (!heldSlot(slot).isZero()) {
      storeSlot(slot, Digest{});
      count.entries.fetch_sub(1, std::memory_order_relaxed);
    }
    releaseStripe(stripeOf(slot));
  }
}

// ---- engine checksum and description

void QMECleanCache::engineChecksum(std::uint8_t checksum[32]) {
  // If the provider is gone the dictionary stays empty and the checksum covers only a file count
  // of 0. Saving and loading both come through here, so a change in what is hashed makes existing
  // files be turned down.
  platform::Dictionary info;
  if (auto provider = provider_.lock()) info = provider->qaviVersionInfo();
  Sha256 digest;
  update_digest_string(digest, info, "EngineVersion");
  update_digest_string(digest, info, "DataVersion");
  update_digest_string(digest, info, "DataReleaseDate");
  std::uint64_t files = 0;
  if (const auto* list = info.find("IDEList"); list && list->isArray()) files = list->asArray()->size();
  std::uint8_t count[8];
  storeLittleEndian(count, files, 8);
  digest.update(count, sizeof count);
  digest.final(checksum);
}

std::string QMECleanCache::description() const {
  char text[256];
  std::snprintf(text, sizeof text, "%lu/%lu entries, read: %llu/%llu, write: %llu/%llu/%llu",
                static_cast<unsigned long>(entries()), static_cast<unsigned long>(kCacheSize),
                static_cast<unsigned long long>(readHits()), static_cast<unsigned long long>(readMisses()),
                static_cast<unsigned long long>(writeHits()),
                static_cast<unsigned long long>(writeFirstTryMisses()),
                static_cast<unsigned long long>(writeSecondTryMisses()));
  return text;
}

// ---- the file

void QMECleanCache::saveToFile(const std::filesystem::path& path, std::uint32_t bitmask,
                               const std::uint8_t configHash[32]) {
  // Works on a copy gathered slot by slot, so other threads may go on changing the table. The
  // count and the checksum below are both made from this copy and therefore agree with each other,
  // which `entries()` could not promise.
  std::vector<std::uint8_t> digests;
  for (std::size_t slot = 0; slot < kCacheSize; ++slot) {
    const Digest digest = readSlot(slot);
    if (digest.isZero()) continue;
    const auto at = digests.size();
    digests.resize(at + sizeof digest.words);
    std::memcpy(digests.data() + at, digest.words, sizeof digest.words);
  }
  if (digests.empty()) return;

  CleanCacheHeader header;
  header.saveTime = static_cast<std::int64_t>(std::time(nullptr));
  engineChecksum(header.engineChecksum);
  header.bitmask = bitmask;
  if (configHash) std::memcpy(header.configHash, configHash, 32);
  header.count = static_cast<std::uint32_t>(digests.size() / cacheEntrySize());
  Sha256 listDigest;
  listDigest.update(digests.data(), digests.size());
  listDigest.final(header.digestsChecksum);
  std::uint8_t plain[kHeaderSize];
  header.encode(plain);

  // The header is enciphered before the file is opened, since opening truncates it: a cipher
  // failure leaves an earlier file untouched. Only the header is enciphered; the digests follow in
  // plain form, so three entries make 128 + 3 * 32 = 224 bytes.
  crypto_ctx cipher;
  if (crypto_init_encrypt(&cipher, constructPassword()) != 0) {
    quarix_diagnostics(kTag, "failed to set up encryption/decryption");
    return;
  }
  std::uint8_t enciphered[kHeaderSize];
  const long produced = crypto_update(&cipher, plain, kHeaderSize, enciphered, sizeof enciphered);
  if (produced != static_cast<long>(kHeaderSize)) {
    quarix_diagnostics(kTag, "write_checksum: crypto_update failed");
    return;
  }
  if (crypto_final(&cipher, enciphered + produced, sizeof enciphered - produced) != 0) {
    quarix_diagnostics(kTag, "write_checksum: crypto_final failed");
    return;
  }

  // An error is ignored here because the open below fails and reports it if the directory is
  // really missing.
  std::error_code ignored;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  // The mode applies only when the file is created and leaves it read-only for its owner. The
  // descriptor opened here can still write.
  platform::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0400));
  if (!file) {
    quarix_diagnostics(kTag, "write_checksum: cannot open '%s' (%d): %s", path.c_str(), errno,
                       std::strerror(errno));
    return;
  }
  // On a failed write the partial file is removed, so a later load finds no file instead of a cut
  // one.
  if (!writeAll(file.get(), enciphered, kHeaderSize)) {
    quarix_diagnostics(kTag, "write_checksum: failed to write encrypted cache header");
    file.reset();
    ::unlink(path.c_str());
    return;
  }
  if (!writeAll(file.get(), digests.data(), digests.size())) {
    quarix_diagnostics(kTag, "write_checksum: failed to write cache checksums");
    file.reset();
    ::unlink(path.c_str());
  }
}

void QMECleanCache::loadFromFile(const std::filesystem::path& path, std::uint32_t* bitmask,
                                 std::uint8_t configHash[32]) {
  platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return;
  // Whatever happens below, the file is read once and then deleted.
  struct Remove {
    // Declared after `file`, this object is destroyed before it, so the reference is still valid.
    // It runs at every return from here on, for files turned down as well as for those taken.
    platform::UniqueFd& file;
    const std::filesystem::path& path;
    ~Remove() {
      file.reset();
      ::unlink(path.c_str());
    }
  } remove{file, path};

  struct stat facts {};
  if (::fstat(file.get(), &facts) != 0 || facts.st_size <= 0) return;

  std::uint8_t current[32];
  engineChecksum(current);
  crypto_ctx cipher;
  if (crypto_init_decrypt(&cipher, constructPassword()) != 0) {
    quarix_diagnostics(kTag, "failed to set up encryption/decryption");
    quarix_diagnostics(kTag, "decryptCacheData: failed initialize encryption");
    quarix_diagnostics(kTag, "Clean cache is incompatible and will not be loaded");
    return;
  }
  std::uint8_t enciphered[kHeaderSize];
  std::uint8_t plain[kHeaderSize];
  // The steps run in order and stop at the first failure. `produced` is set inside the second
  // condition, and the third uses it as an offset, so the order must stay.
  const char* failure = nullptr;
  long produced = 0;
  if (readFull(file.get(), enciphered, kHeaderSize) != static_cast<long>(kHeaderSize))
    failure = "decryptCacheData: failed to read the cache header";
  else if ((produced = crypto_update(&cipher, enciphered, kHeaderSize, plain, sizeof plain)) !=
           static_cast<long>(kHeaderSize))
    failure = "decryptCacheData: failed to decrypt the cache header";
  else if (crypto_final(&cipher, plain + produced, sizeof plain - produced) != 0)
    failure = "decryptCacheData: failed final decrypt of cache header";
  if (failure) {
    quarix_diagnostics(kTag, "%s", failure);
    quarix_diagnostics(kTag, "Clean cache is incompatible and will not be loaded");
    return;
  }
  const auto header = CleanCacheHeader::decode(plain);
  // Comes before any other field is used, since the layout is only known for this version.
  if (header.version != kFileVersion) {
    quarix_diagnostics(kTag, "Rebuilding Cache: 001");
    return;
  }
  // A digest says only that the file passed with the engine and threat data of that time; after an
  // update of either, every file has to be scanned anew.
  if (std::memcmp(header.engineChecksum, current, 32) != 0) {
    quarix_diagnostics(kTag, "Rebuilding Cache: 002");
    return;
  }

  const char* error = nullptr;
  std::uint64_t running = 0;
  Sha256 listDigest;
  std::uint8_t chunk[kReadChunk];
  while (!error) {
    const long n = readFull(file.get(), chunk, sizeof chunk);
    if (n < 0) {
      error = "005";
      break;
    }
    if (n == 0) break;
    const auto length = static_cast<std::size_t>(n);
    // Catches odd tail lengths only. A tail of 36 bytes passes, gives one whole digest and 4 spare
    // bytes; those are hashed too, so the checksum comparison below then fails.
    if (length % 4 != 0) {
      error = "006";
      break;
    }
    const std::size_t whole = length / cacheEntrySize();
    running += whole;
    // Leaves without an error code and before inserting this chunk; the count comparison after the
    // loop turns it into "007".
    if (running > header.count) break;
    listDigest.update(chunk, length);
    for (std::size_t i = 0; i < whole; ++i) {
      cleancache_hash hash;
      std::memcpy(hash.digest, chunk + i * cacheEntrySize(), cacheEntrySize());
      // The insertion chooses slots anew, so a digest can land in its other slot and a later one
      // can push it out. The table may thus end up with fewer entries than the header's count. The
      // write counters rise as for any insertion.
      fileIsClean(hash);
    }
  }
  std::uint8_t listChecksum[32];
  listDigest.final(listChecksum);
  if (!error && running != header.count) error = "007";
  if (!error && std::memcmp(listChecksum, header.digestsChecksum, 32) != 0) error = "008";
  if (error) {
    quarix_diagnostics(kTag, "Clean cache can not be loaded: %s", error);
    // Earlier chunks were inserted before the list checksum could be known, so they have to be
    // taken out again. This empties the whole table, including what other threads added during the
    // load.
    purge();
    return;
  }
  // `ctime_r` needs at least 26 bytes and ends its text with a line break. It returns null for a
  // time it can't express, and the message then carries an empty text.
  char saved[64] = "";
  const std::time_t when = static_cast<std::time_t>(header.saveTime);
  if (!::ctime_r(&when, saved)) saved[0] = '\0';
  quarix_diagnostics(kTag, "Successfully restored %d checksums from cleancache saved %s",
                     static_cast<int>(header.count), saved);
  if (bitmask) *bitmask = header.bitmask;
  if (configHash) std::memcpy(configHash, header.configHash, 32);
}
