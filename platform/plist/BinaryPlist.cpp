#include "platform/plist/BinaryPlist.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/codec/Endian.h"
#include "platform/codec/Utf8.h"
#include "platform/core/Prefetch.h"
#include "platform/plist/BinaryWriting.h"
#include "platform/plist/Limits.h"
#include "platform/plist/Plist.h"
#include "platform/plist/UtcDate.h"
#include "platform/value/TextIndex.h"

namespace platform::plist {

namespace {

using namespace bplist;

// ---- writing ----

// One list, written in a single walk: every object is numbered breadth first
// (the top one is 0); scalars are written as they are met, equal texts once;
// containers, whose reference size is known only at the end, after them.
class Writer : private ObjectWriter {
 public:
  explicit Writer(WriterScratch& scratch) : ObjectWriter(scratch) {}

  std::optional<Data> write(const Value& root) {
    const std::string* text = root.asString();
    if (!object(&root, text, text ? s_.index.hashOf(*text) : 0, 0)) return std::nullopt;
    return expand() ? finish() : std::nullopt;
  }

  // {"a": values, "n": [positions of the null values]} with the nulls as "",
  // without copying the values into a dictionary first.
  std::optional<Data> writeArguments(const std::vector<Value>& values) {
    for (std::size_t i = 0; i < values.size(); ++i)
      if (values[i].isNull()) absentList().emplace_back(static_cast<std::int64_t>(i));
    arguments_ = &values;
    container(true).synthetic = Synthetic::Arguments;
    return expand() ? finish() : std::nullopt;
  }

 private:
  // The number of the object for `v` (a text found by content, `hash` being
  // its hash), written now when it is a scalar met for the first time, queued
  // when it is a container. Nothing for a null.
  std::optional<std::uint32_t> object(const Value* v, const std::string* text, std::uint64_t hash,
                                      std::size_t depth) {
    if (text) return textObject(*text, hash, [text]() -> const std::string& { return *text; }).id;
    if (v->isNull()) return std::nullopt;
    if (v->isArray() || v->isDictionary()) {
      WriterScratch::Container& c = container(v->isDictionary());
      c.value = v;
      c.depth = static_cast<std::uint16_t>(depth);
      return c.id;
    }
    const std::uint32_t id = newObject();
    if (!scalar(*v)) return std::nullopt;
    return id;
  }

  // Adds children 0..count of the container being expanded: `valueOf(k)`
  // (null for a dictionary's key), `textOf(k)`, its text when it is one, and
  // `memberAt(k)`, where the container keeps it. Texts are hashed a block at
  // a time and their index slots fetched before any is looked up, so that a
  // large dictionary's look-ups do not wait on memory one by one; the block
  // keeps what that needs small, whatever the container's size.
  template <class TextOf, class ValueOf, class MemberAt>
  bool children(std::size_t count, std::size_t depth, TextOf textOf, ValueOf valueOf, MemberAt memberAt) {
    return count > kFarMembers ? addChildren<true>(count, depth, textOf, valueOf, memberAt)
                               : addChildren<false>(count, depth, textOf, valueOf, memberAt);
  }

  template <bool Far, class TextOf, class ValueOf, class MemberAt>
  bool addChildren(std::size_t count, std::size_t depth, TextOf textOf, ValueOf valueOf, MemberAt memberAt) {
    for (std::size_t start = 0; start < count; start += kBlock) {
      const std::size_t n = std::min(kBlock, count - start);
      std::size_t found = 0;
      for (std::size_t k = 0; k < n; ++k) found += textOf(start + k) != nullptr;
      // Before any slot is fetched: growing moves the table.
      s_.index.reserve(s_.index.size() + found);
      for (std::size_t k = 0; k < n; ++k) {
        const std::string* t = textOf(start + k);
        texts_[k] = t;
        if (t) {
          hashes_[k] = s_.index.hashOf(*t);
          s_.index.prefetch(hashes_[k]);
        }
      }
      for (std::size_t k = 0; k < n; ++k) {
        if constexpr (Far) fetchAhead(start + k, count, textOf, valueOf, memberAt);
        const std::string* text = texts_[k];
        auto id = object(valueOf(start + k), text, text ? hashes_[k] : 0, depth);
        if (!id) return false;
        s_.refs.push_back(*id);
      }
    }
    return true;
  }

  // For a container whose members the caches cannot keep from one pass to
  // the next: the members two blocks ahead, and the bytes of the texts and
  // data one block ahead (their members fetched a block ago), so that the
  // next block's hashing and writing do not wait on memory.
  template <class TextOf, class ValueOf, class MemberAt>
  static void fetchAhead(std::size_t k, std::size_t count, TextOf textOf, ValueOf valueOf,
                         MemberAt memberAt) {
    if (k + 2 * kBlock < count) prefetchLine(memberAt(k + 2 * kBlock));
    if (k + kBlock >= count) return;
    if (const std::string* t = textOf(k + kBlock)) {
      prefetchLine(t->data());
    } else if (const Value* v = valueOf(k + kBlock)) {
      if (const Data* d = v->asData()) prefetchLine(d->data());
    }
  }

  // Numbers every object breadth first, writing scalars as they come.
  bool expand() {
    static const std::string kValues = "a", kAbsent = "n";
    static const Value kPlaceholder("");
    const auto noValue = [](std::size_t) -> const Value* { return nullptr; };
    const auto noText = [](std::size_t) -> const std::string* { return nullptr; };
    const auto noMember = [](std::size_t) -> const void* { return nullptr; };
    for (std::size_t i = 0; i < s_.containers.size(); ++i) {
      const WriterScratch::Container c = s_.containers[i];
      const std::size_t depth = c.depth + 1u;
      const auto firstRef = static_cast<std::uint32_t>(s_.refs.size());
      std::size_t count = 0;
      if (c.synthetic == Synthetic::Arguments) {
        const std::string* keys[] = {&kValues, &kAbsent};
        count = absentList().empty() ? 1 : 2;
        children(
            count, depth, [&keys](std::size_t k) { return keys[k]; }, noValue, noMember);
        WriterScratch::Container& list = container(false);
        list.depth = 1;
        list.synthetic = Synthetic::ArgumentList;
        s_.refs.push_back(list.id);
        if (count == 2 && !children(
                              1, depth, noText, [this](std::size_t) { return &absent_; }, noMember))
          return false;
      } else if (c.synthetic == Synthetic::ArgumentList) {
        const auto& values = *arguments_;
        count = values.size();
        auto argument = [&values](std::size_t k) { return values[k].isNull() ? &kPlaceholder : &values[k]; };
        if (!children(
                count, depth, [&argument](std::size_t k) { return argument(k)->asString(); }, argument,
                [&values](std::size_t k) { return &values[k]; }))
          return false;
      } else if (const Array* a = c.value->asArray()) {
        count = a->size();
        if (count && depth > kMaxDepth) return false;
        auto element = [a](std::size_t k) { return &(*a)[k]; };
        if (!children(
                count, depth, [a](std::size_t k) { return (*a)[k].asString(); }, element, element))
          return false;
      } else {
        const Dictionary& d = *c.value->asDictionary();
        count = d.size();
        if (count && depth > kMaxDepth) return false;
        auto entry = [&d](std::size_t k) -> const Dictionary::Entry& {
          return *(d.begin() + static_cast<long>(k));
        };
        // Every key is a text: room for them all at once, not block by block.
        s_.index.reserve(s_.index.size() + count);
        auto entryAt = [&entry](std::size_t k) { return &entry(k); };
        children(
            count, depth, [&entry](std::size_t k) { return &entry(k).first; }, noValue, entryAt);
        if (!children(
                count, depth, [&entry](std::size_t k) { return entry(k).second.asString(); },
                [&entry](std::size_t k) { return &entry(k).second; }, entryAt))
          return false;
      }
      setMembers(s_.containers[i], firstRef, count);
    }
    return true;
  }

  static constexpr std::size_t kBlock = 256;
  // Members beyond which a container, with its texts and their index, is
  // taken not to stay in a core's cache (at 40 to 72 bytes a member, 1.3 to
  // 2.3 MiB). Below that, fetching ahead only costs: 10k entries ran 5% slower
  // with it.
  static constexpr std::size_t kFarMembers = 32768;

  // Of the block of children being added: their texts and the texts' hashes.
  std::array<const std::string*, kBlock> texts_;
  std::array<std::uint64_t, kBlock> hashes_;
  const std::vector<Value>* arguments_ = nullptr;
  Value absent_ = Value(Array());
  Array& absentList() { return *absent_.asArray(); }
};

// ---- reading ----

// Objects shared by several containers are copied out once per reference,
// so a small list whose arrays each refer to the next one twice would expand
// without bound. What decoding may produce is bounded by the input's size.
constexpr std::uint64_t kNodeAllowance = 1 << 16;
constexpr std::uint64_t kNodesPerInputByte = 4;
constexpr std::uint64_t kByteAllowance = 64u << 20;
constexpr std::uint64_t kBytesPerInputByte = 32;

// The reader's own memory, kept by each thread from one list to the next (up
// to a bound), so that a small list costs no allocation beyond its value.
struct ReaderContainer {
  std::uint64_t id = 0;
  bool dict = false;
  std::size_t refs = 0;  // where the references start
  std::uint64_t count = 0, next = 0;
  Value* target = nullptr;  // where the container goes
  Array* items = nullptr;   // an array, filled in place
  std::vector<Dictionary::Entry> entries;
};

struct ReaderScratch {
  std::vector<std::uint64_t> onStack;  // a bit per object: a container being filled
  std::vector<ReaderContainer> stack;
  std::string key;  // of the entry being read

  // After a list: a table for a very large one goes back.
  void trim() {
    constexpr std::size_t kKeptWords = 1u << 14;  // 128 KiB
    if (onStack.capacity() > kKeptWords) std::vector<std::uint64_t>().swap(onStack);
    stack.clear();
  }
};

ReaderScratch& readerScratch() {
  thread_local ReaderScratch scratch;
  return scratch;
}

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> b) : b_(b), s_(readerScratch()) {}
  ~Reader() { s_.trim(); }

  std::optional<Value> read() {
    if (!start()) return std::nullopt;
    return whole(top_);
  }

  // The first of the values of {"a": values, "n": [positions of the null
  // values]} (null when it is one of those, or when there are none), read
  // straight into the value answered: the other values and the dictionary
  // around them are never built.
  std::optional<Value> readFirstArgument() {
    if (!start()) return std::nullopt;
    Object top;
    if (!object(top_, top) || top.kind != 0xD || !fits(top, 2 * refSize_)) return std::nullopt;
    std::optional<Object> values, absent;
    for (std::uint64_t i = 0; i < top.count; ++i) {
      Object key, value;
      if (!object(ref(top.body, i), key) || key.kind != 0x5 || key.count != 1 || !fits(key, 1)) continue;
      const char name = static_cast<char>(b_[key.body]);
      if (name != 'a' && name != 'n') continue;
      if (!object(ref(top.body, top.count + i), value) || value.kind != 0xA || !fits(value, refSize_))
        return std::nullopt;
      (name == 'a' ? values : absent) = value;  // a repeated key: the last one holds
    }
    if (!values) return std::nullopt;
    bool firstAbsent = values->count == 0;
    for (std::uint64_t i = 0; absent && i < absent->count; ++i) {
      Object position;
      if (!object(ref(absent->body, i), position) || position.kind != 0x1) return std::nullopt;
      std::optional<std::int64_t> at;
      auto signedOnly = [&at](auto n) {
        if constexpr (std::is_same_v<decltype(n), std::int64_t>) at = n;
      };
      if (!integer(position, signedOnly)) return std::nullopt;
      if (!at || *at < 0 || static_cast<std::uint64_t>(*at) >= values->count) return std::nullopt;
      firstAbsent |= *at == 0;
    }
    if (firstAbsent) return Value();
    return whole(ref(values->body, 0));
  }

 private:
  using Container = ReaderContainer;

  // Checks the trailer and sets what reading the list may spend.
  bool start() {
    if (!loadTrailer()) return false;
    nodesLeft_ = kNodeAllowance + kNodesPerInputByte * b_.size();
    bytesLeft_ = kByteAllowance + kBytesPerInputByte * b_.size();
    reservable_ = b_.size();
    s_.onStack.assign(static_cast<std::size_t>((count_ + 63) / 64), 0);
    s_.stack.clear();
    return true;
  }

  bool onStack(std::uint64_t id) const { return (s_.onStack[id / 64] >> (id % 64)) & 1; }
  void setOnStack(std::uint64_t id, bool on) {
    const std::uint64_t bit = std::uint64_t(1) << (id % 64);
    s_.onStack[id / 64] = on ? s_.onStack[id / 64] | bit : s_.onStack[id / 64] & ~bit;
  }

  // Object `id` with everything it holds.
  std::optional<Value> whole(std::uint64_t id) {
    Value result;
    if (!visit(id, [&result](auto&& raw) -> Value& {
          result = Value(std::forward<decltype(raw)>(raw));
          return result;
        }))
      return std::nullopt;
    if (!fill()) return std::nullopt;
    return result;
  }

  // Fills the containers pushed so far, and those they hold, until none is left.
  bool fill() {
    std::vector<Container>& stack = s_.stack;
    while (!stack.empty()) {
      Container& c = stack.back();
      if (c.next == c.count) {
        if (c.dict) *c.target = Value(Dictionary::fromEntries(std::move(c.entries)));
        setOnStack(c.id, false);
        stack.pop_back();
        continue;
      }
      const std::uint64_t i = c.next++;
      // Each element is built in place. One that is a container stays where
      // it is while it is filled: its parent grows only once that one is done.
      if (c.dict) {
        Object key;
        if (!object(ref(c.refs, i), key) || (key.kind != 0x5 && key.kind != 0x6)) return false;
        if (!text(key, s_.key)) return false;
        std::vector<Dictionary::Entry>& entries = c.entries;
        if (!visit(ref(c.refs, c.count + i), [this, &entries](auto&& raw) -> Value& {
              return entries
                  .emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(s_.key)),
                                std::forward_as_tuple(std::forward<decltype(raw)>(raw)))
                  .second;
            }))
          return false;
      } else {
        Array& items = *c.items;
        if (!visit(ref(c.refs, i), [&items](auto&& raw) -> Value& {
              return items.emplace_back(std::forward<decltype(raw)>(raw));
            }))
          return false;
      }
    }
    return true;
  }

  struct Object {
    std::uint8_t kind = 0, info = 0;
    std::size_t body = 0;  // after the marker (and count)
    std::uint64_t count = 0;
  };

  bool loadTrailer() {
    if (b_.size() < kHeaderSize + kTrailerSize || std::memcmp(b_.data(), kHeader, kHeaderSize) != 0)
      return false;
    const std::uint8_t* t = b_.data() + b_.size() - kTrailerSize;
    offsetSize_ = t[6];
    refSize_ = t[7];
    count_ = getBig(t + 8, 8);
    top_ = getBig(t + 16, 8);
    const std::uint64_t table = getBig(t + 24, 8);
    end_ = b_.size() - kTrailerSize;
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return false;
    if (count_ == 0 || top_ >= count_ || table < kHeaderSize || table > end_) return false;
    if (count_ > (end_ - table) / offsetSize_) return false;
    table_ = table;
    return true;
  }

  std::uint64_t ref(std::size_t refs, std::uint64_t i) const {
    return getBig(b_.data() + refs + i * refSize_, refSize_);
  }

  bool object(std::uint64_t id, Object& o) const {
    if (id >= count_) return false;
    const std::uint64_t offset = getBig(b_.data() + table_ + id * offsetSize_, offsetSize_);
    if (offset < kHeaderSize || offset >= end_) return false;
    const std::uint8_t m = b_[offset];
    o.kind = m >> 4;
    o.info = m & 0x0F;
    o.body = offset + 1;
    o.count = o.info;
    const bool counted =
        o.kind == 0x4 || o.kind == 0x5 || o.kind == 0x6 || o.kind == 0xA || o.kind == 0xC || o.kind == 0xD;
    if (counted && o.info == 0x0F) {
      if (o.body >= end_ || (b_[o.body] >> 4) != 0x1) return false;
      const std::size_t width = std::size_t(1) << (b_[o.body] & 0x0F);
      if (width > 8 || width > end_ - o.body - 1) return false;
      o.count = getBig(b_.data() + o.body + 1, width);
      o.body += 1 + width;
    }
    return true;
  }

  // The object's content fits before the offset table's trailer.
  bool fits(const Object& o, std::uint64_t unit) const { return o.count <= (end_ - o.body) / unit; }

  bool spend(std::uint64_t bytes) {
    if (nodesLeft_ == 0 || bytes > bytesLeft_) return false;
    --nodesLeft_;
    bytesLeft_ -= bytes;
    return true;
  }

  // Reads text object `o` into `out`.
  bool text(const Object& o, std::string& out) {
    if (o.kind == 0x5) {
      if (!fits(o, 1) || !spend(o.count)) return false;
      const char* p = reinterpret_cast<const char*>(b_.data() + o.body);
      if (!isAscii(std::string_view(p, o.count))) return false;
      out.assign(p, o.count);
      return true;
    }
    if (!fits(o, 2) || !spend(o.count * 2)) return false;
    std::u16string units(o.count, u'\0');
    for (std::uint64_t i = 0; i < o.count; ++i)
      units[i] = static_cast<char16_t>(getBig(b_.data() + o.body + 2 * i, 2));
    out = utf16ToUtf8(units);
    return true;
  }

  // Places integer object `o`; false when it is malformed or beyond 64 bits.
  template <class Place>
  bool integer(const Object& o, Place& place) const {
    if (o.info > 4) return false;
    const std::size_t width = std::size_t(1) << o.info;
    if (width > end_ - o.body) return false;
    const std::uint8_t* p = b_.data() + o.body;
    if (width <= 8) {
      // Up to four bytes unsigned, eight signed.
      place(static_cast<std::int64_t>(getBig(p, width)));
      return true;
    }
    // Sixteen bytes, signed: only what 64 bits hold, signed or unsigned.
    const std::uint64_t high = getBig(p, 8), low = getBig(p + 8, 8);
    if (high == 0) {
      if (low <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        place(static_cast<std::int64_t>(low));
      else
        place(low);
      return true;
    }
    if (high == ~std::uint64_t(0) && (low >> 63) == 1) {
      place(static_cast<std::int64_t>(low));
      return true;
    }
    return false;
  }

  std::optional<double> realOf(const Object& o) const {
    if (o.info == 2 && 4 <= end_ - o.body) {
      const auto bits = static_cast<std::uint32_t>(getBig(b_.data() + o.body, 4));
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return f;
    }
    if (o.info == 3 && 8 <= end_ - o.body) {
      const std::uint64_t bits = getBig(b_.data() + o.body, 8);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return d;
    }
    return std::nullopt;
  }

  // Room for a container's elements ahead, as long as what all of them claim
  // stays within the input's size (each element of a real list takes at least
  // a byte of it); beyond that, hostile counts grow as elements arrive.
  std::size_t reservation(std::uint64_t count) {
    if (count > reservable_) return 0;
    reservable_ -= count;
    return static_cast<std::size_t>(count);
  }

  // Reads object `id` and hands it to `place`, which builds an element of
  // it where it belongs and answers that element: a scalar at once; a
  // container is placed empty, pushed and filled by the loop in read().
  template <class Place>
  bool visit(std::uint64_t id, Place&& place) {
    Object o;
    if (!object(id, o)) return false;
    if (o.kind == 0xA || o.kind == 0xC || o.kind == 0xD) {
      const bool dict = o.kind == 0xD;
      if (onStack(id) || !spend(0)) return false;  // a cycle, or too much
      if (o.count > 0 && s_.stack.size() + 1 > kMaxDepth) return false;
      if (!fits(o, dict ? 2 * refSize_ : refSize_)) return false;
      Container c;
      c.id = id;
      c.dict = dict;
      c.refs = o.body;
      c.count = o.count;
      if (dict) {
        c.target = &place(nullptr);
        c.entries.reserve(reservation(o.count));
      } else {
        c.target = &place(Array());
        c.items = c.target->asArray();
        c.items->reserve(reservation(o.count));
      }
      setOnStack(id, true);
      s_.stack.push_back(std::move(c));
      return true;
    }
    switch (o.kind) {
      case 0x0:
        if (o.info != 0x8 && o.info != 0x9) return false;
        place(o.info == 0x9);
        break;
      case 0x1:
        if (!integer(o, place)) return false;
        break;
      case 0x2: {
        auto d = realOf(o);
        if (!d) return false;
        place(*d);
        break;
      }
      case 0x3: {
        if (o.info != 0x3) return false;
        auto d = realOf(Object{o.kind, 3, o.body, 0});
        if (!d) return false;
        place(Date{*d});
        break;
      }
      case 0x4: {
        if (!fits(o, 1) || !spend(o.count)) return false;
        const std::uint8_t* p = b_.data() + o.body;
        place(Data(p, p + o.count));
        return true;
      }
      case 0x5:
      case 0x6: {
        std::string s;
        if (!text(o, s)) return false;
        place(std::move(s));
        return true;
      }
      case 0x8:
        if (o.info >= 8 || std::size_t(o.info) + 1 > end_ - o.body) return false;
        place(Uid{getBig(b_.data() + o.body, std::size_t(o.info) + 1)});
        break;
      default:
        return false;
    }
    return spend(0);
  }

  std::span<const std::uint8_t> b_;
  unsigned offsetSize_ = 0, refSize_ = 0;
  std::uint64_t count_ = 0, top_ = 0, table_ = 0, end_ = 0;
  std::uint64_t nodesLeft_ = 0, bytesLeft_ = 0;
  std::uint64_t reservable_ = 0;
  ReaderScratch& s_;
};

}  // namespace

bool looksBinary(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kHeaderSize && std::memcmp(bytes.data(), kHeader, 6) == 0;
}

std::optional<Data> encodeBinary(const Value& value) {
  bplist::ScratchLease lease;
  return Writer(lease.scratch()).write(value);
}

std::optional<Data> encodeBinaryArguments(const std::vector<Value>& values) {
  bplist::ScratchLease lease;
  return Writer(lease.scratch()).writeArguments(values);
}

std::optional<Value> decodeBinary(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > (std::uint64_t(1) << 62)) return std::nullopt;
  return Reader(bytes).read();
}

std::optional<Value> decodeBinaryFirstArgument(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > (std::uint64_t(1) << 62)) return std::nullopt;
  return Reader(bytes).readFirstArgument();
}

}  // namespace platform::plist
