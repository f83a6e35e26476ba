#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/kext/ScanInfo.h"
#include "scanserver/cleancache/CleanCacheHash.h"
#include "scanserver/version/QMEQaviVersionInfoProvider.h"

// The identities of file versions that were scanned clean, so that on-access
// protection can let them pass again without a scan. A fixed table of
// 327,680 slots of 32 bytes (one allocation of 10 MiB at creation); a digest
// lives in one of its two probe slots (bytes 0-3 and 4-7 of the digest, as
// little-endian numbers, modulo the table size). Kept across restarts in a
// file whose header is enciphered with a key bound to the machine, and only
// taken back when it was made with the same engine and threat data.
//
// Threads: lookups, insertions and removals from any number of threads at
// once; slots have sequence counts (one per stripe of slots), so a reader
// always sees a slot's 32 bytes whole and never waits for a lock, and a
// writer holds only the stripes of the slots it changes. Purge, save and load come from one thread (the main
// thread) and may run while the others look up. The counters are for display and may be approximate while
// writers race.
class QMECleanCache {
 public:
  explicit QMECleanCache(std::weak_ptr<QMEQaviVersionInfoProvider> provider);
  static std::unique_ptr<QMECleanCache> initWithQaviVersionProvider(
      std::weak_ptr<QMEQaviVersionInfoProvider> provider) {
    return std::make_unique<QMECleanCache>(std::move(provider));
  }
  QMECleanCache(const QMECleanCache&) = delete;
  QMECleanCache& operator=(const QMECleanCache&) = delete;

  // The identity of the held file of `record`: SHA-256 over its change time
  // and size as they stand in the record, the content part that came with it
  // (at most 512 bytes are taken) and the path within `path_len` (at most
  // 1024 bytes). Nothing when `hash` is missing.
  static void calculateChecksum(const platform::kext::scaninfo_s& record, const std::uint8_t* content,
                                std::size_t contentLength, cleancache_hash* hash);
  static constexpr std::size_t cacheEntrySize() { return sizeof(cleancache_hash); }

  bool isFileClean(const cleancache_hash& hash);
  void fileIsClean(const cleancache_hash& hash);
  void fileIsDirty(const cleancache_hash& hash);
  // Empties the table; the other counters are kept.
  void purge();

  // Writes the table's digests with the owner's bitmask and configuration
  // hash; an empty table writes nothing (a file on disk stays).
  void saveToFile(const std::filesystem::path& path, std::uint32_t bitmask,
                  const std::uint8_t configHash[32]);
  // Reads a file written by `saveToFile` into the (empty) table and deletes
  // it. The stored bitmask and hash are given back, each only when asked for
  // and only when the file was taken.
  void loadFromFile(const std::filesystem::path& path, std::uint32_t* bitmask, std::uint8_t configHash[32]);

  // SHA-256 over the engine version, data version and release date texts
  // and the number of loaded threat data files.
  void engineChecksum(std::uint8_t checksum[32]);

  // "%lu/%lu entries, read: %llu/%llu, write: %llu/%llu/%llu"
  std::string description() const;

  std::uint64_t cache_size() const { return kCacheSize; }
  std::uint64_t entries() const;
  std::uint64_t readHits() const;
  std::uint64_t readMisses() const;
  std::uint64_t writeHits() const;
  std::uint64_t writeFirstTryMisses() const;
  std::uint64_t writeSecondTryMisses() const;
  std::weak_ptr<QMEQaviVersionInfoProvider> qaviVersionInfoProvider() const { return provider_; }

  static constexpr std::uint64_t kCacheSize = 0x50000;

 private:
  static constexpr std::size_t kWordsPerSlot = 4;
  struct Digest {
    std::uint64_t words[kWordsPerSlot];
    bool isZero() const { return (words[0] | words[1] | words[2] | words[3]) == 0; }
    friend bool operator==(const Digest&, const Digest&) = default;
  };
  static Digest digestOf(const cleancache_hash& hash);
  static void probeSlots(const cleancache_hash& hash, std::size_t& first, std::size_t& second);

  // A consistent copy of the slot (waits out a writer in the middle of it).
  Digest readSlot(std::size_t slot) const;
  // With the slot's stripe held: its value as it stands, and a new one.
  Digest heldSlot(std::size_t slot) const;
  void storeSlot(std::size_t slot, const Digest& digest);
  void holdStripe(std::size_t stripe);
  void releaseStripe(std::size_t stripe);
  // Slots share a sequence count by stripes, small enough (16 KiB of counts)
  // to stay in the processor's cache; slots next to each other are in
  // different stripes.
  static constexpr std::size_t kStripes = 4096;
  static constexpr std::size_t stripeOf(std::size_t slot) { return slot % kStripes; }
  class SlotPair;

  // One set of counters per group of threads, each on its own cache line, so
  // that channel threads do not contend for one line on every lookup.
  struct alignas(64) Counters {
    std::atomic<std::int64_t> entries{0};
    std::atomic<std::uint64_t> readHits{0};
    std::atomic<std::uint64_t> readMisses{0};
    std::atomic<std::uint64_t> writeHits{0};
    std::atomic<std::uint64_t> writeFirstTryMisses{0};
    std::atomic<std::uint64_t> writeSecondTryMisses{0};
  };
  static constexpr std::size_t kCounterSets = 16;
  Counters& counters();
  std::uint64_t sum(std::atomic<std::uint64_t> Counters::*counter) const;

  std::weak_ptr<QMEQaviVersionInfoProvider> provider_;
  // The table: four 64-bit words per slot, and per stripe a sequence count
  // that is odd while a writer changes one of its slots.
  std::unique_ptr<std::atomic<std::uint64_t>[]> cache_;
  std::unique_ptr<std::atomic<std::uint32_t>[]> sequence_;
  std::unique_ptr<Counters[]> counters_;
};
