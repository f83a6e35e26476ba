#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// Positions of texts that the caller keeps (in a vector of entries, say),
// found by hash in one flat table of sixteen-byte slots: no allocation per
// text and few cache misses, so indexing 100k keys costs about what 100
// times 1k do. `textAt(position)` answers the text at a position already
// indexed. One thread at a time.
template <class TextAt>
class TextIndex {
 public:
  explicit TextIndex(TextAt textAt, std::size_t expected = 0) : textAt_(std::move(textAt)) { grow(expected); }

  // The position already indexed for `text` (and false), or `position`,
  // indexed now (and true).
  std::pair<std::size_t, bool> insert(std::string_view text, std::size_t position) {
    if ((size_ + 1) * 2 > slots_.size()) grow(size_ + 1);
    const std::size_t hash = std::hash<std::string_view>{}(text);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.position == kEmpty) {
        slot = Slot{hash, position};
        ++size_;
        return {position, true};
      }
      if (slot.hash == hash && textAt_(slot.position) == text) return {slot.position, false};
    }
  }

  // The position indexed for `text`, or nothing.
  const std::size_t* find(std::string_view text) const {
    if (size_ == 0) return nullptr;
    const std::size_t hash = std::hash<std::string_view>{}(text);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.position == kEmpty) return nullptr;
      if (slot.hash == hash && textAt_(slot.position) == text) return &slot.position;
    }
  }

  std::size_t size() const { return size_; }

 private:
  static constexpr std::size_t kEmpty = ~std::size_t(0);
  struct Slot {
    std::size_t hash = 0;
    std::size_t position = kEmpty;
  };

  // Room for `count` texts, the table at most half full.
  void grow(std::size_t count) {
    std::size_t capacity = 16;
    while (capacity < count * 2) capacity *= 2;
    if (capacity <= slots_.size()) return;
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    mask_ = capacity - 1;
    for (const Slot& slot : old) {
      if (slot.position == kEmpty) continue;
      std::size_t i = slot.hash & mask_;
      while (slots_[i].position != kEmpty) i = (i + 1) & mask_;
      slots_[i] = slot;
    }
  }

  TextAt textAt_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace platform
