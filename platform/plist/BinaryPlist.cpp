#include "platform/plist/BinaryPlist.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codec/Endian.h"
#include "platform/codec/Utf8.h"
#include "platform/plist/Limits.h"
#include "platform/plist/Plist.h"
#include "platform/plist/UtcDate.h"
#include "platform/value/TextIndex.h"

// The format: "bplist00", the objects, a table of their offsets, and a
// 32-byte trailer (offset size, reference size, object count, top object,
// table offset). Each object starts with a marker byte: kind in the high
// nibble, a count or size in the low one (0xF: an integer object with the
// count follows). Containers hold references (object numbers) of a fixed size.

namespace platform::plist {

namespace {

constexpr std::uint8_t kHeader[] = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
constexpr std::size_t kHeaderSize = sizeof kHeader;
constexpr std::size_t kTrailerSize = 32;

enum Marker : std::uint8_t {
  kFalse = 0x08,
  kTrue = 0x09,
  kInt = 0x10,
  kReal = 0x20,
  kDate = 0x33,
  kData = 0x40,
  kAscii = 0x50,
  kUtf16 = 0x60,
  kUid = 0x80,
  kArray = 0xA0,
  kSet = 0xC0,
  kDict = 0xD0,
};

unsigned widthFor(std::uint64_t largest) {
  if (largest <= 0xFF) return 1;
  if (largest <= 0xFFFF) return 2;
  if (largest <= 0xFFFFFFFFu) return 4;
  return 8;
}

std::uint64_t getBig(const std::uint8_t* p, std::size_t width) { return loadBigEndian(p, width); }

bool isAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// ---- writing ----

// Writes into a buffer sized beforehand: `put` never reallocates.
class Output {
 public:
  void reserve(std::size_t size) { bytes_.resize(size); }
  std::uint8_t* at(std::size_t n) {
    if (used_ + n > bytes_.size()) bytes_.resize(std::max(bytes_.size() * 2, used_ + n));
    std::uint8_t* p = bytes_.data() + used_;
    used_ += n;
    return p;
  }
  void byte(std::uint8_t b) { *at(1) = b; }
  void big(std::uint64_t v, unsigned width) { storeBigEndian(at(width), v, width); }
  void bytes(const void* data, std::size_t n) {
    if (n) std::memcpy(at(n), data, n);
  }
  std::size_t size() const { return used_; }
  Data take() {
    bytes_.resize(used_);
    return std::move(bytes_);
  }

 private:
  Data bytes_;
  std::size_t used_ = 0;
};

class Writer {
 public:
  std::optional<Data> write(const Value& root) {
    nodes_.push_back(Node{&root, nullptr});
    return flatten() ? finish() : std::nullopt;
  }

  // {"a": values, "n": [positions of the null values]} with the nulls as "",
  // without copying the values into a dictionary first.
  std::optional<Data> writeArguments(const std::vector<Value>& values) {
    static const std::string kValues = "a", kAbsent = "n";
    static const Value kPlaceholder("");
    Array absent;
    for (std::size_t i = 0; i < values.size(); ++i)
      if (values[i].isNull()) absent.emplace_back(static_cast<std::int64_t>(i));
    const std::size_t keys = absent.empty() ? 1 : 2;
    Node top{nullptr, nullptr};
    top.synthetic = Synthetic::Dictionary;
    top.refCount = static_cast<std::uint32_t>(keys);
    nodes_.push_back(top);
    const std::string* keyTexts[] = {&kValues, &kAbsent};
    hashTexts(keys, [&keyTexts](std::size_t k) { return keyTexts[k]; });
    for (std::size_t k = 0; k < keys; ++k) addText(*keyTexts[k], nullptr, 1, k);
    Node list{nullptr, nullptr};
    list.synthetic = Synthetic::Array;
    list.depth = 1;
    refs_.push_back(nodes_.size());
    nodes_.push_back(list);
    absent_ = Value(std::move(absent));
    if (keys == 2) {
      hashTexts(1, [](std::size_t) -> const std::string* { return nullptr; });
      addChild(&absent_, 1, 0);
    }
    nodes_[1 + keys].firstRef = refs_.size();
    nodes_[1 + keys].refCount = static_cast<std::uint32_t>(values.size());
    auto argument = [&values](std::size_t k) { return values[k].isNull() ? &kPlaceholder : &values[k]; };
    hashTexts(values.size(), [&argument](std::size_t k) { return argument(k)->asString(); });
    for (std::size_t k = 0; k < values.size(); ++k)
      if (!addChild(argument(k), 2, k)) return std::nullopt;
    return flatten() ? finish() : std::nullopt;
  }

 private:
  enum class Synthetic : std::uint8_t { None, Dictionary, Array };
  struct Node {
    const Value* value = nullptr;       // null for a dictionary key and a synthetic container
    const std::string* text = nullptr;  // of a key or a string
    std::size_t firstRef = 0;
    std::uint32_t refCount = 0;
    std::uint16_t depth = 0;
    Synthetic synthetic = Synthetic::None;
  };

  std::optional<Data> finish() {
    const unsigned refSize = widthFor(nodes_.size() - 1);
    // A first guess of the size; Output grows if it falls short.
    out_.reserve(kHeaderSize + nodes_.size() * 12 + refs_.size() * refSize + textBytes_ * 2 + kTrailerSize);
    out_.bytes(kHeader, kHeaderSize);
    std::vector<std::uint64_t> offsets;
    offsets.reserve(nodes_.size());
    for (const Node& node : nodes_) {
      offsets.push_back(out_.size());
      if (!writeNode(node, refSize)) return std::nullopt;
    }
    const std::uint64_t table = out_.size();
    const unsigned offsetSize = widthFor(table);
    for (std::uint64_t o : offsets) out_.big(o, offsetSize);
    std::uint8_t* trailer = out_.at(8);
    std::memset(trailer, 0, 8);  // unused, sort version
    trailer[6] = static_cast<std::uint8_t>(offsetSize);
    trailer[7] = static_cast<std::uint8_t>(refSize);
    out_.big(nodes_.size(), 8);
    out_.big(0, 8);  // the top object is the first
    out_.big(table, 8);
    return out_.take();
  }

  // Numbers every object breadth first (the top one is 0), so each
  // container's references are known when it is written. Equal texts are
  // stored once.
  bool flatten() {
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      const Value* v = nodes_[i].value;
      if (!v) continue;
      const std::size_t depth = nodes_[i].depth + 1u;
      if (const Array* a = v->asArray()) {
        if (!a->empty() && depth > kMaxDepth) return false;
        nodes_[i].firstRef = refs_.size();
        nodes_[i].refCount = static_cast<std::uint32_t>(a->size());
        hashTexts(a->size(), [a](std::size_t k) { return (*a)[k].asString(); });
        for (std::size_t k = 0; k < a->size(); ++k)
          if (!addChild(&(*a)[k], depth, k)) return false;
      } else if (const Dictionary* d = v->asDictionary()) {
        if (!d->empty() && depth > kMaxDepth) return false;
        nodes_[i].firstRef = refs_.size();
        nodes_[i].refCount = static_cast<std::uint32_t>(d->size());
        const std::size_t n = d->size();
        const auto& entries = *d;
        hashTexts(2 * n, [&entries, n](std::size_t k) {
          const auto& entry = *(entries.begin() + static_cast<long>(k % n));
          return k < n ? &entry.first : entry.second.asString();
        });
        std::size_t k = 0;
        for (const auto& entry : entries) addText(entry.first, nullptr, depth, k++);
        for (const auto& entry : entries)
          if (!addChild(&entry.second, depth, k++)) return false;
      } else if (v->isNull()) {
        return false;
      }
    }
    return true;
  }

  // The texts among a container's children are hashed before any is looked
  // up, so that the index's memory for each is fetched while earlier ones
  // are placed (a large dictionary's look-ups would otherwise wait on memory
  // one by one).
  template <class TextOf>
  void hashTexts(std::size_t count, TextOf textOf) {
    hashes_.resize(count);
    texts_.resize(count);
    std::size_t found = 0;
    for (std::size_t k = 0; k < count; ++k) {
      texts_[k] = textOf(k);
      if (texts_[k]) {
        hashes_[k] = TextIndex<NodeText>::hashOf(*texts_[k]);
        ++found;
      }
    }
    strings_.reserve(strings_.size() + found);
  }
  void prefetchAfter(std::size_t k) {
    constexpr std::size_t kAhead = 8;
    if (k + kAhead < texts_.size() && texts_[k + kAhead]) strings_.prefetch(hashes_[k + kAhead]);
  }

  void addText(const std::string& text, const Value* value, std::size_t depth, std::size_t k) {
    prefetchAfter(k);
    auto [at, inserted] = strings_.insert(text, nodes_.size(), hashes_[k]);
    refs_.push_back(at);
    if (!inserted) return;
    Node node{value, &text};
    node.depth = static_cast<std::uint16_t>(depth);
    nodes_.push_back(node);
    textBytes_ += text.size();
  }

  // The kth child of the container being expanded (its text hashed already).
  bool addChild(const Value* value, std::size_t depth, std::size_t k) {
    if (value->isNull()) return false;
    if (const std::string* text = value->asString()) {
      addText(*text, value, depth, k);
      return true;
    }
    refs_.push_back(nodes_.size());
    Node node{value, nullptr};
    node.depth = static_cast<std::uint16_t>(depth);
    nodes_.push_back(node);
    return true;
  }

  void marker(std::uint8_t kind, std::uint64_t count) {
    if (count < 15) {
      out_.byte(static_cast<std::uint8_t>(kind | count));
      return;
    }
    out_.byte(static_cast<std::uint8_t>(kind | 0x0F));
    integer(count);
  }

  void integer(std::uint64_t v) {
    const unsigned width = widthFor(v);
    out_.byte(static_cast<std::uint8_t>(kInt | (width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3)));
    out_.big(v, width);
  }

  void real(std::uint8_t kind, double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    out_.byte(kind);
    out_.big(bits, 8);
  }

  // ASCII as it is, anything else as UTF-16 (bytes that are no UTF-8 as U+FFFD).
  void text(const std::string& s) {
    if (!isAscii(s)) {
      const std::u16string units = utf8ToUtf16(s);
      marker(kUtf16, units.size());
      for (char16_t u : units) out_.big(u, 2);
      return;
    }
    marker(kAscii, s.size());
    out_.bytes(s.data(), s.size());
  }

  void references(std::uint8_t kind, const Node& node, std::size_t count, unsigned refSize) {
    marker(kind, node.refCount);
    std::uint8_t* p = out_.at(count * refSize);
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint64_t r = refs_[node.firstRef + k];
      for (unsigned b = refSize; b-- > 0;) *p++ = static_cast<std::uint8_t>(r >> (8 * b));
    }
  }

  bool writeNode(const Node& node, unsigned refSize) {
    if (node.text) {
      text(*node.text);
      return true;
    }
    if (node.synthetic != Synthetic::None) {
      const bool dict = node.synthetic == Synthetic::Dictionary;
      // A synthetic dictionary's references start at 0: the first ones made.
      references(dict ? kDict : kArray, node, dict ? node.refCount * 2u : node.refCount, refSize);
      return true;
    }
    const Value& v = *node.value;
    switch (v.kind()) {
      case Value::Kind::Null:
        return false;
      case Value::Kind::Bool:
        out_.byte(*v.asBool() ? kTrue : kFalse);
        return true;
      case Value::Kind::Integer: {
        const std::int64_t i = *v.asInteger();
        if (i < 0) {
          out_.byte(kInt | 3);  // eight bytes are signed
          out_.big(static_cast<std::uint64_t>(i), 8);
        } else {
          integer(static_cast<std::uint64_t>(i));
        }
        return true;
      }
      case Value::Kind::Unsigned: {
        const std::uint64_t u = *v.asUnsigned();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          integer(u);
        } else {
          // Beyond the signed range: the sixteen-byte form, which readers
          // take as a signed 128-bit integer.
          out_.byte(kInt | 4);
          out_.big(0, 8);
          out_.big(u, 8);
        }
        return true;
      }
      case Value::Kind::Real:
        real(kReal | 3, *v.asReal());
        return true;
      case Value::Kind::Date: {
        const double s = v.asDate()->secondsSinceReferenceDate;
        if (!isWithinDateRange(s)) return false;
        real(kDate, s);
        return true;
      }
      case Value::Kind::Data: {
        const Data& d = *v.asData();
        marker(kData, d.size());
        out_.bytes(d.data(), d.size());
        return true;
      }
      case Value::Kind::String:
        text(*v.asString());
        return true;
      case Value::Kind::Uid: {
        const std::uint64_t u = v.asUid()->value;
        const unsigned width = widthFor(u);
        out_.byte(static_cast<std::uint8_t>(kUid | (width - 1)));
        out_.big(u, width);
        return true;
      }
      case Value::Kind::Array:
        references(kArray, node, node.refCount, refSize);
        return true;
      case Value::Kind::Dictionary:
        references(kDict, node, node.refCount * 2u, refSize);
        return true;
    }
    return false;
  }

  std::vector<Node> nodes_;
  std::vector<std::uint64_t> refs_;
  // Of the container being expanded: its children's texts and their hashes.
  std::vector<std::size_t> hashes_;
  std::vector<const std::string*> texts_;
  std::size_t textBytes_ = 0;
  Value absent_;
  // Equal texts are stored once: the node of each text by its content.
  struct NodeText {
    const std::vector<Node>* nodes;
    std::string_view operator()(std::size_t i) const { return *(*nodes)[i].text; }
  };
  TextIndex<NodeText> strings_{NodeText{&nodes_}};
  Output out_;
};

// ---- reading ----

// Objects shared by several containers are copied out once per reference,
// so a small list whose arrays each refer to the next one twice would expand
// without bound. What decoding may produce is bounded by the input's size.
constexpr std::uint64_t kNodeAllowance = 1 << 16;
constexpr std::uint64_t kNodesPerInputByte = 4;
constexpr std::uint64_t kByteAllowance = 64u << 20;
constexpr std::uint64_t kBytesPerInputByte = 32;

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}

  std::optional<Value> read() {
    if (!loadTrailer()) return std::nullopt;
    nodesLeft_ = kNodeAllowance + kNodesPerInputByte * b_.size();
    bytesLeft_ = kByteAllowance + kBytesPerInputByte * b_.size();
    onStack_.assign(count_, false);
    std::optional<Value> result;
    if (!visit(top_, result)) return std::nullopt;
    while (!stack_.empty()) {
      Container& c = stack_.back();
      if (c.next == c.count) {
        Value done =
            c.dict ? Value(Dictionary::fromEntries(std::move(c.entries))) : Value(std::move(c.items));
        onStack_[c.id] = false;
        stack_.pop_back();
        deliver(std::move(done), result);
        continue;
      }
      const std::uint64_t i = c.next++;
      if (c.dict) {
        auto key = keyText(ref(c.refs, i));
        if (!key) return std::nullopt;
        c.key = std::move(*key);
      }
      if (!visit(ref(c.refs, c.dict ? c.count + i : i), result)) return std::nullopt;
    }
    return result;
  }

 private:
  struct Container {
    std::uint64_t id = 0;
    bool dict = false;
    std::size_t refs = 0;  // where the references start
    std::uint64_t count = 0, next = 0;
    Array items;
    std::vector<Dictionary::Entry> entries;
    std::string key;  // of the value being read
  };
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

  std::optional<std::string> text(const Object& o) {
    if (o.kind == 0x5) {
      if (!fits(o, 1) || !spend(o.count)) return std::nullopt;
      const char* p = reinterpret_cast<const char*>(b_.data() + o.body);
      if (!isAscii(std::string_view(p, o.count))) return std::nullopt;
      return std::string(p, o.count);
    }
    if (!fits(o, 2) || !spend(o.count * 2)) return std::nullopt;
    std::u16string units(o.count, u'\0');
    for (std::uint64_t i = 0; i < o.count; ++i)
      units[i] = static_cast<char16_t>(getBig(b_.data() + o.body + 2 * i, 2));
    return utf16ToUtf8(units);
  }

  std::optional<std::string> keyText(std::uint64_t id) {
    Object o;
    if (!object(id, o) || (o.kind != 0x5 && o.kind != 0x6)) return std::nullopt;
    return text(o);
  }

  void deliver(Value v, std::optional<Value>& result) {
    if (stack_.empty()) {
      result = std::move(v);
      return;
    }
    Container& parent = stack_.back();
    if (parent.dict)
      parent.entries.emplace_back(std::move(parent.key), std::move(v));
    else
      parent.items.push_back(std::move(v));
  }

  std::optional<Value> integer(const Object& o) const {
    if (o.info > 4) return std::nullopt;
    const std::size_t width = std::size_t(1) << o.info;
    if (width > end_ - o.body) return std::nullopt;
    const std::uint8_t* p = b_.data() + o.body;
    if (width < 8) return Value(static_cast<std::int64_t>(getBig(p, width)));  // unsigned
    if (width == 8) return Value(static_cast<std::int64_t>(getBig(p, 8)));     // signed
    // Sixteen bytes, signed: only what 64 bits hold, signed or unsigned.
    const std::uint64_t high = getBig(p, 8), low = getBig(p + 8, 8);
    if (high == 0) {
      if (low <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return Value(static_cast<std::int64_t>(low));
      return Value(low);
    }
    if (high == ~std::uint64_t(0) && (low >> 63) == 1) return Value(static_cast<std::int64_t>(low));
    return std::nullopt;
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

  // Reads object `id`: a scalar goes to its container (or is the result), a
  // container is pushed and filled by the loop in read().
  bool visit(std::uint64_t id, std::optional<Value>& result) {
    Object o;
    if (!object(id, o)) return false;
    if (o.kind == 0xA || o.kind == 0xC || o.kind == 0xD) {
      const bool dict = o.kind == 0xD;
      if (onStack_[id] || !spend(0)) return false;  // a cycle, or too much
      if (o.count > 0 && stack_.size() + 1 > kMaxDepth) return false;
      if (!fits(o, dict ? 2 * refSize_ : refSize_)) return false;
      Container c;
      c.id = id;
      c.dict = dict;
      c.refs = o.body;
      c.count = o.count;
      if (dict)
        c.entries.reserve(o.count);
      else
        c.items.reserve(o.count);
      onStack_[id] = true;
      stack_.push_back(std::move(c));
      return true;
    }
    std::optional<Value> v;
    switch (o.kind) {
      case 0x0:
        if (o.info == 0x8 || o.info == 0x9) v = Value(o.info == 0x9);
        break;
      case 0x1:
        v = integer(o);
        break;
      case 0x2:
        if (auto d = realOf(o)) v = Value(*d);
        break;
      case 0x3:
        if (o.info == 0x3)
          if (auto d = realOf(Object{o.kind, 3, o.body, 0})) v = Value(Date{*d});
        break;
      case 0x4:
        if (fits(o, 1) && spend(o.count)) {
          const std::uint8_t* p = b_.data() + o.body;
          v = Value(Data(p, p + o.count));
        }
        return v ? (deliver(std::move(*v), result), true) : false;
      case 0x5:
      case 0x6:
        if (auto s = text(o)) v = Value(std::move(*s));
        return v ? (deliver(std::move(*v), result), true) : false;
      case 0x8:
        if (o.info < 8 && std::size_t(o.info) + 1 <= end_ - o.body)
          v = Value(Uid{getBig(b_.data() + o.body, std::size_t(o.info) + 1)});
        break;
      default:
        break;
    }
    if (!v || !spend(0)) return false;
    deliver(std::move(*v), result);
    return true;
  }

  std::span<const std::uint8_t> b_;
  unsigned offsetSize_ = 0, refSize_ = 0;
  std::uint64_t count_ = 0, top_ = 0, table_ = 0, end_ = 0;
  std::uint64_t nodesLeft_ = 0, bytesLeft_ = 0;
  std::vector<bool> onStack_;
  std::vector<Container> stack_;
};

}  // namespace

bool looksBinary(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kHeaderSize && std::memcmp(bytes.data(), kHeader, 6) == 0;
}

std::optional<Data> encodeBinary(const Value& value) { return Writer().write(value); }

std::optional<Data> encodeBinaryArguments(const std::vector<Value>& values) {
  return Writer().writeArguments(values);
}

std::optional<Value> decodeBinary(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > (std::uint64_t(1) << 62)) return std::nullopt;
  return Reader(bytes).read();
}

}  // namespace platform::plist
