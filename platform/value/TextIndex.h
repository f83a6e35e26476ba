#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// Positions of texts that the caller keeps (in a vector of entries, say),
// found by hash in one flat table of eight-byte slots (a hash tag and the
// position): no allocation per text and few cache misses, so indexing 100k
// keys costs about what 100 times 1k do. `textAt(position)` answers the
// text at a position already indexed. Fewer than 2^32 - 1 positions. One
// thread at a time.
template <class TextAt>
class TextIndex {
 public:
  explicit TextIndex(TextAt textAt, std::size_t expected = 0) : textAt_(std::move(textAt)) {
    reserve(expected);
  }

  static std::size_t hashOf(std::string_view text) { return std::hash<std::string_view>{}(text); }

  // Room for `count` texts without growing.
  void reserve(std::size_t count) {
    if (count * 2 > slots_.size()) grow(count);
  }

  // Tells the processor that `hash` will be looked up soon.
  void prefetch(std::size_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & mask_]);
  }

  // The position already indexed for `text` (and false), or `position`,
  // indexed now (and true). `hash` is hashOf(text).
  std::pair<std::size_t, bool> insert(std::string_view text, std::size_t position, std::size_t hash) {
    if ((size_ + 1) * 2 > slots_.size()) grow(size_ + 1);
    const std::uint32_t tag = tagOf(hash);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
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
    const std::size_t hash = hashOf(text);
    const std::uint32_t tag = tagOf(hash);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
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
    size_ = 0;
  }

 private:
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t position = 0;  // plus one; 0 is an empty slot
  };

  static constexpr std::size_t kWipedAtMost = 1024;  // slots wiped whatever was indexed

  static std::uint32_t tagOf(std::size_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

  // Room for `count` texts, the table at most half full. Slots keep no full
  // hash, so moving them hashes their texts again.
  void grow(std::size_t count) {
    std::size_t capacity = 16;
    while (capacity < count * 2) capacity *= 2;
    if (capacity <= slots_.size()) return;
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    mask_ = capacity - 1;
    for (const Slot& slot : old) {
      if (slot.position == 0) continue;
      std::size_t i = hashOf(textAt_(slot.position - 1)) & mask_;
      while (slots_[i].position != 0) i = (i + 1) & mask_;
      slots_[i] = slot;
    }
  }

  TextAt textAt_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace platform
