#include "platform/plist/InputGuard.h"

#include <utility>
#include <vector>

namespace platform::plist {

namespace {

constexpr std::size_t kTrailerSize = 32;
constexpr std::size_t kHeaderSize = 8;

std::uint64_t bigEndian(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

class BinaryTable {
 public:
  explicit BinaryTable(std::span<const std::uint8_t> b) : b_(b) {}

  bool load() {
    if (b_.size() < kHeaderSize + kTrailerSize) return false;
    const std::uint8_t* t = b_.data() + b_.size() - kTrailerSize;
    offsetSize_ = t[6];
    refSize_ = t[7];
    count_ = bigEndian(t + 8, 8);
    top_ = bigEndian(t + 16, 8);
    std::uint64_t table = bigEndian(t + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return false;
    std::uint64_t end = b_.size() - kTrailerSize;
    if (count_ == 0 || top_ >= count_ || table < kHeaderSize || table > end) return false;
    if (count_ > (end - table) / offsetSize_) return false;
    table_ = table;
    return true;
  }

  std::uint64_t count() const { return count_; }
  std::uint64_t top() const { return top_; }

  // The object references held by object i (arrays, sets and dictionaries);
  // false when the object lies outside the file or is a dictionary with a
  // key the parser cannot take.
  bool children(std::uint64_t i, std::vector<std::uint64_t>& out) const {
    out.clear();
    Header h;
    if (!header(i, h)) return false;
    if (h.kind != 0xA && h.kind != 0xC && h.kind != 0xD) return true;
    std::uint64_t refs = h.kind == 0xD ? h.count * 2 : h.count;
    if (h.count > end() || refs > (end() - h.body) / refSize_) return false;
    out.reserve(refs);
    for (std::uint64_t k = 0; k < refs; ++k) {
      std::uint64_t r = bigEndian(b_.data() + h.body + k * refSize_, refSize_);
      if (r >= count_) return false;
      if (h.kind == 0xD && k < h.count && keyHasNul(r)) return false;
      out.push_back(r);
    }
    return true;
  }

 private:
  struct Header {
    std::uint8_t kind = 0;
    std::uint64_t count = 0;  // the marker's length field
    std::uint64_t body = 0;   // where the content starts
  };

  std::uint64_t end() const { return b_.size() - kTrailerSize; }

  bool header(std::uint64_t i, Header& h) const {
    std::uint64_t offset = bigEndian(b_.data() + table_ + i * offsetSize_, offsetSize_);
    if (offset < kHeaderSize || offset >= end()) return false;
    std::uint8_t marker = b_[offset];
    h.kind = marker >> 4;
    h.count = marker & 0x0F;
    h.body = offset + 1;
    bool counted =
        h.kind == 0x4 || h.kind == 0x5 || h.kind == 0x6 || h.kind == 0xA || h.kind == 0xC || h.kind == 0xD;
    if (counted && h.count == 0x0F) {  // the count follows as an integer object
      if (h.body >= end() || (b_[h.body] >> 4) != 0x1) return false;
      std::size_t width = std::size_t(1) << (b_[h.body] & 0x0F);
      if (width > 8 || h.body + 1 + width > end()) return false;
      h.count = bigEndian(b_.data() + h.body + 1, width);
      h.body += 1 + width;
    }
    return true;
  }

  // A text key holding U+0000: the parser aborts the process on reading it.
  bool keyHasNul(std::uint64_t i) const {
    Header h;
    if (!header(i, h)) return false;  // reported by the walk when it reaches the object
    std::uint64_t unit = h.kind == 0x5 ? 1 : h.kind == 0x6 ? 2 : 0;
    if (unit == 0) return false;
    if (h.count > end() || h.count * unit > end() - h.body) return false;  // the parser refuses it
    for (std::uint64_t k = 0; k < h.count; ++k) {
      const std::uint8_t* c = b_.data() + h.body + k * unit;
      if (c[0] == 0 && (unit == 1 || c[1] == 0)) return true;
    }
    return false;
  }

 public:
 private:
  std::span<const std::uint8_t> b_;
  unsigned offsetSize_ = 0, refSize_ = 0;
  std::uint64_t count_ = 0, top_ = 0, table_ = 0;
};

}  // namespace

bool binaryNestingWithin(std::span<const std::uint8_t> bytes, int maxDepth) {
  BinaryTable table(bytes);
  if (!table.load()) return false;
  // Depth-first walk with an explicit stack; each object is expanded once,
  // so shared sub-objects cost nothing extra. An object met again while it is
  // on the stack closes a cycle.
  enum : std::uint8_t { kNew, kOnStack, kDone };
  std::vector<std::uint8_t> state(table.count(), kNew);
  // The parser copies a shared object once per reference, so the size of
  // the expanded tree is bounded too (a list whose objects each refer to the
  // next one twice is tiny but expands exponentially). A list whose
  // containers are not shared expands to at most one node per reference.
  const std::uint64_t maxNodes = 2 * static_cast<std::uint64_t>(bytes.size()) + 65536;
  std::vector<std::uint64_t> nodes(table.count(), 0);
  struct Frame {
    std::vector<std::uint64_t> children;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  std::vector<std::uint64_t> ids;
  auto push = [&](std::uint64_t id) {
    Frame f;
    if (!table.children(id, f.children)) return false;
    state[id] = kOnStack;
    stack.push_back(std::move(f));
    ids.push_back(id);
    return static_cast<int>(stack.size()) <= maxDepth;
  };
  if (!push(table.top())) return false;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.children.size()) {
      std::uint64_t total = 1;
      for (std::uint64_t c : f.children) {
        total += nodes[c];
        if (total > maxNodes) return false;
      }
      nodes[ids.back()] = total;
      state[ids.back()] = kDone;
      stack.pop_back();
      ids.pop_back();
      continue;
    }
    std::uint64_t child = f.children[f.next++];
    if (state[child] == kOnStack) return false;
    if (state[child] == kNew && !push(child)) return false;
  }
  return true;
}

bool xmlNestingWithin(std::span<const std::uint8_t> bytes, int maxDepth) {
  int depth = 0;
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (bytes[i] != '<' || i + 1 >= n) continue;
    std::uint8_t next = bytes[i + 1];
    if (next == '?' || next == '!') continue;  // declarations, comments, doctype
    if (next == '/') {
      if (depth > 0) --depth;
      continue;
    }
    // An opening tag: find its end to tell <x/> from <x>.
    std::size_t j = i + 1;
    while (j < n && bytes[j] != '>') ++j;
    if (j < n && bytes[j - 1] == '/') continue;
    if (++depth > maxDepth) return false;
  }
  return true;
}

}  // namespace platform::plist
