#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/Prefetch.h"

namespace platform {

// A random number drawn once per process: it seeds the text hash, so that
// texts from outside cannot be chosen ahead of time to collide.
std::uint64_t textHashSeed();

namespace text_hash_detail {

inline std::uint64_t load64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline std::uint64_t load32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// The 128-bit product of a and b, its halves folded together.
inline std::uint64_t fold(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

inline constexpr std::uint64_t kOdd0 = 0xa0761d6478bd642full;
inline constexpr std::uint64_t kOdd1 = 0xe7037ed1a0b428dbull;

}  // namespace text_hash_detail

// A 64-bit hash of a text, a word at a time (the multiply-and-fold scheme of
// wyhash): keys and short values take two loads and two multiplies, longer
// texts one multiply more per 16 bytes. Every byte and the length reach every
// bit of the result. The seed enters both factors of every multiply, so no
// text can be chosen to zero one of them (which would lose the other).
inline std::uint64_t hashText(std::string_view text, std::uint64_t seed) {
  using namespace text_hash_detail;
  const char* p = text.data();
  const std::size_t n = text.size();
  std::uint64_t state = seed, a = 0, b = 0;
  if (n <= 16) {
    if (n >= 4) {
      // Two pairs of overlapping words cover the text.
      const std::size_t step = (n >> 3) << 2;
      a = (load32(p) << 32) | load32(p + step);
      b = (load32(p + n - 4) << 32) | load32(p + n - 4 - step);
    } else if (n > 0) {
      a = (std::uint64_t(static_cast<unsigned char>(p[0])) << 16) |
          (std::uint64_t(static_cast<unsigned char>(p[n >> 1])) << 8) | static_cast<unsigned char>(p[n - 1]);
    }
  } else {
    std::size_t left = n;
    for (; left > 16; left -= 16, p += 16) state = fold(load64(p) ^ state ^ kOdd1, load64(p + 8) ^ state);
    a = load64(p + left - 16);
    b = load64(p + left - 8);
  }
  // Both halves of the last product go on, each into one factor of the
  // final multiply (a fixed multiplier would let some seeds lose bits).
  const unsigned __int128 product = static_cast<unsigned __int128>(a ^ state ^ kOdd1) * (b ^ state ^ kOdd0);
  return fold(static_cast<std::uint64_t>(product) ^ kOdd0 ^ n,
              static_cast<std::uint64_t>(product >> 64) ^ kOdd1);
}

// Positions of texts that the caller keeps (in a vector of entries, say),
// found by hash in one flat table of eight-byte slots (a hash tag and the
// position): no allocation per text and few cache misses, so indexing 100k
// keys costs about what 100 times 1k do. A text's slot comes from the top
// bits of its hash, which its tag keeps, so growing moves slots in one
// streaming pass without reading or hashing any text again. `textAt(position)` answers the
// text at a position already indexed. Fewer than 2^32 - 1 positions. One
// thread at a time.
template <class TextAt>
class TextIndex {
 public:
  explicit TextIndex(TextAt textAt, std::size_t expected = 0)
      : textAt_(std::move(textAt)), seed_(textHashSeed()) {
    reserve(expected);
  }

  std::uint64_t hashOf(std::string_view text) const { return hashText(text, seed_); }

  // Room for `count` texts without growing.
  void reserve(std::size_t count) {
    if (count * 2 > slots_.size()) grow(count);
  }

  // Tells the processor that `hash` will be looked up soon.
  void prefetch(std::uint64_t hash) const {
    if (slots_.empty()) return;
    prefetchLine(slots_.data() + home(hash));
  }

  // The position already indexed for `text` (and false), or `position`,
  // indexed now (and true). `hash` is hashOf(text).
  std::pair<std::size_t, bool> insert(std::string_view text, std::size_t position, std::uint64_t hash) {
    if ((size_ + 1) * 2 > slots_.size()) grow(size_ + 1);
    const std::uint32_t tag = tagOf(hash);
    for (std::size_t i = home(hash);; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.position == 0) {
        slot = Slot{tag, static_cast<std::uint32_t>(position + 1)};
        ++size_;
        return {position, true};
      }
      if (slot.tag == tag && textAt_(slot.position - 1) == text) return {slot.position - 1, false};
    }
  }
  std::pair<std::size_t, bool> insert(std::string_view text, std::size_t position) {
    return insert(text, position, hashOf(text));
  }

  // The position indexed for `text`, or nothing.
  std::optional<std::size_t> find(std::string_view text) const {
    if (size_ == 0) return std::nullopt;
    const std::uint64_t hash = hashOf(text);
    const std::uint32_t tag = tagOf(hash);
    for (std::size_t i = home(hash);; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.position == 0) return std::nullopt;
      if (slot.tag == tag && textAt_(slot.position - 1) == text) return slot.position - 1;
    }
  }

  std::size_t size() const { return size_; }

  // Forgets every text, for an index used again. The table's memory is kept
  // when its texts filled a good part of it; a table far larger than what
  // was last indexed is given back instead of being wiped slot by slot, so
  // that small uses after a large one stay cheap.
  void clear() {
    if (slots_.size() > kWipedAtMost && size_ * 8 < slots_.size()) {
      release();
      return;
    }
    std::fill(slots_.begin(), slots_.end(), Slot{});
    size_ = 0;
  }
  // Bytes the table holds.
  std::size_t capacityBytes() const { return slots_.capacity() * sizeof(Slot); }
  // Gives the table's memory back.
  void release() {
    std::vector<Slot>().swap(slots_);
    mask_ = 0;
    shift_ = 64;
    size_ = 0;
  }

 private:
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t position = 0;  // plus one; 0 is an empty slot
  };

  static constexpr std::size_t kWipedAtMost = 1024;  // slots wiped whatever was indexed

  // The tag is the hash's top half, and a slot's place its top bits: a table
  // has fewer than 2^32 slots, so the tag alone tells where a slot belongs.
  static std::uint32_t tagOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
  std::size_t home(std::uint64_t hash) const { return static_cast<std::size_t>(hash >> shift_); }

  // Room for `count` texts, the table at most half full.
  void grow(std::size_t count) {
    std::size_t capacity = 16;
    unsigned bits = 4;
    while (capacity < count * 2) capacity *= 2, ++bits;
    if (capacity <= slots_.size()) return;
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    mask_ = capacity - 1;
    shift_ = 64 - bits;
    for (const Slot& slot : old) {
      if (slot.position == 0) continue;
      std::size_t i = home(std::uint64_t(slot.tag) << 32);
      while (slots_[i].position != 0) i = (i + 1) & mask_;
      slots_[i] = slot;
    }
  }

  TextAt textAt_;
  std::uint64_t seed_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  unsigned shift_ = 64;  // 64 minus the bits of the table's size
  std::size_t size_ = 0;
};

}  // namespace platform
