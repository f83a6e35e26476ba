#include "platform/plist/BinaryPlist.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codec/Utf8.h"
#include "platform/plist/Limits.h"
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

void putBig(std::vector<std::uint8_t>& out, std::uint64_t v, unsigned width) {
  for (unsigned i = width; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t getBig(const std::uint8_t* p, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

bool isAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// ---- writing ----

class Writer {
 public:
  std::optional<Data> write(const Value& root) {
    if (!flatten(root)) return std::nullopt;
    const unsigned refSize = widthFor(nodes_.size() - 1);
    out_.reserve(kHeaderSize + nodes_.size() * 10 + kTrailerSize);
    out_.assign(kHeader, kHeader + kHeaderSize);
    std::vector<std::uint64_t> offsets;
    offsets.reserve(nodes_.size());
    for (const Node& node : nodes_) {
      offsets.push_back(out_.size());
      if (!writeNode(node, refSize)) return std::nullopt;
    }
    const std::uint64_t table = out_.size();
    const unsigned offsetSize = widthFor(table);
    out_.reserve(out_.size() + offsets.size() * offsetSize + kTrailerSize);
    for (std::uint64_t o : offsets) putBig(out_, o, offsetSize);
    out_.insert(out_.end(), 6, 0);
    out_.push_back(0);  // sort version
    out_.push_back(static_cast<std::uint8_t>(offsetSize));
    out_.push_back(static_cast<std::uint8_t>(refSize));
    putBig(out_, nodes_.size(), 8);
    putBig(out_, 0, 8);  // the top object is the first
    putBig(out_, table, 8);
    return std::move(out_);
  }

 private:
  struct Node {
    const Value* value = nullptr;      // null for a dictionary key
    const std::string* key = nullptr;  // the key's text
    std::size_t depth = 0;
    std::size_t firstRef = 0, refCount = 0;
  };

  // Numbers every object breadth first (the top one is 0), so each
  // container's references are known when it is written. Equal texts are
  // stored once.
  bool flatten(const Value& root) {
    nodes_.push_back(Node{&root, nullptr, 0});
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      const Value* v = nodes_[i].value;
      if (!v) continue;
      const std::size_t depth = nodes_[i].depth + 1;
      if (const Array* a = v->asArray()) {
        if (!a->empty() && depth > kMaxDepth) return false;
        nodes_[i].firstRef = refs_.size();
        nodes_[i].refCount = a->size();
        for (const Value& e : *a)
          if (!addChild(&e, nullptr, depth)) return false;
      } else if (const Dictionary* d = v->asDictionary()) {
        if (!d->empty() && depth > kMaxDepth) return false;
        nodes_[i].firstRef = refs_.size();
        nodes_[i].refCount = d->size();
        for (const auto& entry : *d) addChild(nullptr, &entry.first, depth);
        for (const auto& entry : *d)
          if (!addChild(&entry.second, nullptr, depth)) return false;
      } else if (v->isNull()) {
        return false;
      }
    }
    return true;
  }

  bool addChild(const Value* value, const std::string* key, std::size_t depth) {
    const std::string* text = key ? key : value->asString();
    if (value && value->isNull()) return false;
    if (text) {
      auto [at, inserted] = strings_.insert(*text, nodes_.size());
      refs_.push_back(at);
      if (inserted) nodes_.push_back(Node{value, text, depth});
      return true;
    }
    refs_.push_back(nodes_.size());
    nodes_.push_back(Node{value, nullptr, depth});
    return true;
  }

  void marker(std::uint8_t kind, std::uint64_t count) {
    if (count < 15) {
      out_.push_back(static_cast<std::uint8_t>(kind | count));
      return;
    }
    out_.push_back(static_cast<std::uint8_t>(kind | 0x0F));
    integer(count);
  }

  void integer(std::uint64_t v) {
    const unsigned width = widthFor(v);
    out_.push_back(static_cast<std::uint8_t>(kInt | (width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3)));
    putBig(out_, v, width);
  }

  void real(std::uint8_t kind, double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    out_.push_back(kind);
    putBig(out_, bits, 8);
  }

  // ASCII as it is, anything else as UTF-16 (bytes that are no UTF-8 as U+FFFD).
  void text(const std::string& s) {
    if (!isAscii(s)) {
      const std::u16string units = utf8ToUtf16(s);
      marker(kUtf16, units.size());
      for (char16_t u : units) putBig(out_, u, 2);
      return;
    }
    marker(kAscii, s.size());
    out_.insert(out_.end(), s.begin(), s.end());
  }

  bool writeNode(const Node& node, unsigned refSize) {
    if (node.key) {
      text(*node.key);
      return true;
    }
    const Value& v = *node.value;
    switch (v.kind()) {
      case Value::Kind::Null:
        return false;
      case Value::Kind::Bool:
        out_.push_back(*v.asBool() ? kTrue : kFalse);
        return true;
      case Value::Kind::Integer: {
        const std::int64_t i = *v.asInteger();
        if (i < 0) {
          out_.push_back(kInt | 3);  // eight bytes are signed
          putBig(out_, static_cast<std::uint64_t>(i), 8);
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
          out_.push_back(kInt | 4);
          putBig(out_, 0, 8);
          putBig(out_, u, 8);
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
        out_.insert(out_.end(), d.begin(), d.end());
        return true;
      }
      case Value::Kind::String:
        text(*v.asString());
        return true;
      case Value::Kind::Uid: {
        const std::uint64_t u = v.asUid()->value;
        const unsigned width = widthFor(u);
        out_.push_back(static_cast<std::uint8_t>(kUid | (width - 1)));
        putBig(out_, u, width);
        return true;
      }
      case Value::Kind::Array:
      case Value::Kind::Dictionary: {
        const bool dict = v.isDictionary();
        marker(dict ? kDict : kArray, node.refCount);
        const std::size_t refCount = dict ? node.refCount * 2 : node.refCount;
        for (std::size_t k = 0; k < refCount; ++k) putBig(out_, refs_[node.firstRef + k], refSize);
        return true;
      }
    }
    return false;
  }

  std::vector<Node> nodes_;
  std::vector<std::uint64_t> refs_;
  // Equal texts are stored once: the node of each text by its content.
  struct NodeText {
    const std::vector<Node>* nodes;
    std::string_view operator()(std::size_t i) const { return *(*nodes)[i].key; }
  };
  TextIndex<NodeText> strings_{NodeText{&nodes_}};
  Data out_;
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

std::optional<Value> decodeBinary(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > (std::uint64_t(1) << 62)) return std::nullopt;
  return Reader(bytes).read();
}

}  // namespace platform::plist
