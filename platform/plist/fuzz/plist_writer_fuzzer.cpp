// Builds a value from arbitrary bytes (any text, malformed UTF-8 included,
// numbers over their whole range, dates inside and outside the years
// 1-9999, containers up to a few hundred members and nesting up to beyond the
// limit, texts repeated so that the writers share them) and writes it with
// the binary writer, the XML writer and the keyed archiver. Each must refuse
// exactly what it says it refuses, and what it writes must read back as the
// value with exactly the changes it says it makes: U+FFFD for bad bytes (and,
// in XML, for what XML cannot hold), the later value where keys become equal
// that way, whole seconds of dates in XML, integers above INT64_MAX only as
// unsigned. Kinds and bits are compared, not just numeric values.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/archive/ArchiveFormat.h"
#include "platform/archive/KeyedArchiver.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "platform/codec/Utf8.h"
#include "platform/plist/Limits.h"
#include "platform/plist/Plist.h"
#include "platform/plist/UtcDate.h"

namespace {

using platform::Value;
namespace plist = platform::plist;

void require(bool ok) {
  if (!ok) __builtin_trap();
}

// The input, read from the front; zeros once it is used up.
class Source {
 public:
  explicit Source(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint8_t byte() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
  std::uint64_t word() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | byte();
    return v;
  }
  std::string bytes(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n && at_ < bytes_.size(); ++i) s += static_cast<char>(byte());
    return s;
  }
  bool done() const { return at_ >= bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// Texts that meet each other once written: equal, equal after U+FFFD, or
// differing only past the short-text limit.
const char* const kTexts[] = {"",
                              "a",
                              "key",
                              "\xff",
                              "\xfe",
                              "\xef\xbf\xbd",
                              "\x01",
                              "\x00",
                              "gr\xc3\xbc\xc3\x9f",
                              "\xf0\x9f\x98\x80",
                              "\xed\xa0\x80",
                              "fourteen chars",
                              "fifteen chars!!",
                              "a\r\nb",
                              " ",
                              "\xef\xbf\xbe"};

class Builder {
 public:
  explicit Builder(Source& in) : in_(in) {}

  Value value(std::size_t depth) {
    if (++nodes_ > kMaxNodes || in_.done()) return Value(static_cast<std::int64_t>(nodes_));
    const std::uint8_t pick = in_.byte();
    switch (pick % 16) {
      case 0:
        return pick == 0x10 ? Value() : Value(pick & 0x20);
      case 1:
        return Value(static_cast<std::int64_t>(in_.word()));
      case 2:
        return Value(in_.word());
      case 3: {
        const std::uint64_t bits = in_.word();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return Value(d);
      }
      case 4:
      case 5:
        return Value(text());
      case 6: {
        // Each read in its own statement: the order of arguments is the
        // compiler's, and an input is to mean one value everywhere.
        const std::size_t n = in_.byte() % 40;
        return Value(platform::Data(n, in_.byte()));
      }
      case 7: {
        // Mostly inside the years 1-9999, sometimes anywhere.
        const std::uint64_t bits = in_.word();
        double d;
        if (pick & 0x10) {
          std::memcpy(&d, &bits, sizeof d);
        } else {
          d = static_cast<double>(static_cast<std::int64_t>(bits % 600000000000ull) - 300000000000ll) /
              1000.0;
        }
        return Value(platform::Date{d});
      }
      case 8: {
        const std::uint64_t u = in_.word();
        return Value(platform::Uid{u >> (in_.byte() % 64)});
      }
      case 9:
      case 10: {
        platform::Array a;
        const std::size_t count = members();
        for (std::size_t i = 0; i < count && !in_.done(); ++i) a.push_back(value(depth + 1));
        return Value(std::move(a));
      }
      case 11:
      case 12: {
        platform::Dictionary d;
        const std::size_t count = members();
        for (std::size_t i = 0; i < count && !in_.done(); ++i) d.set(text(), value(depth + 1));
        return Value(std::move(d));
      }
      case 13: {
        // A chain of arrays around the nesting limit, with a member at its end.
        if (depth > plist::kMaxDepth) return Value(text());
        const std::size_t levels = plist::kMaxDepth - 4 + in_.byte() % 8;
        Value v = value(depth + levels);
        for (std::size_t i = 0; i < levels; ++i) {
          platform::Array outer;
          outer.push_back(std::move(v));
          v = Value(std::move(outer));
        }
        return v;
      }
      default:
        return Value(text());
    }
  }

 private:
  static constexpr std::size_t kMaxNodes = 4000;

  std::string text() {
    const std::uint8_t pick = in_.byte();
    if (pick < 0x80) return kTexts[pick % std::size(kTexts)];
    return in_.bytes(pick % 40);
  }
  // Counts around the format's short-count limit (15) and its one-byte
  // reference limit (256 objects).
  std::size_t members() {
    const std::uint8_t pick = in_.byte();
    return pick < 0xf0 ? pick % 18 : 240 + (pick & 0x0f) * 4;
  }

  Source& in_;
  std::size_t nodes_ = 0;
};

// ---- what each writer is to produce ----

struct Rules {
  bool xml = false;      // else binary
  bool archive = false;  // no date range; records nest at most 256 deep
};

bool tooDeep(const Rules& rules, std::size_t depth, bool empty) {
  if (rules.archive) return depth + 1 > static_cast<std::size_t>(platform::archive_format::kMaxDepth);
  return !empty && depth + 1 > plist::kMaxDepth;
}

std::string writtenText(const std::string& s, const Rules& rules) {
  std::string t = platform::wellFormedUtf8(s);
  return rules.xml ? platform::xmlSafeText(t) : t;
}

// The value as it reads back, or nothing when the writer refuses it.
std::optional<Value> expected(const Value& v, const Rules& rules, std::size_t depth) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return std::nullopt;
    case Value::Kind::Uid:
      if (rules.xml) return std::nullopt;
      return v;
    case Value::Kind::Unsigned:
      if (*v.asUnsigned() <= static_cast<std::uint64_t>(INT64_MAX))
        return Value(static_cast<std::int64_t>(*v.asUnsigned()));
      return v;
    case Value::Kind::String:
      return Value(writtenText(*v.asString(), rules));
    case Value::Kind::Date: {
      const double s = v.asDate()->secondsSinceReferenceDate;
      if (rules.archive) return tooDeep(rules, depth, true) ? std::nullopt : std::optional<Value>(v);
      if (!plist::isWithinDateRange(s)) return std::nullopt;
      return rules.xml ? Value(platform::Date{std::floor(s)}) : v;
    }
    case Value::Kind::Array: {
      const auto& a = *v.asArray();
      if (tooDeep(rules, depth, a.empty())) return std::nullopt;
      platform::Array out;
      for (const Value& e : a) {
        auto x = expected(e, rules, depth + 1);
        if (!x) return std::nullopt;
        out.push_back(std::move(*x));
      }
      return Value(std::move(out));
    }
    case Value::Kind::Dictionary: {
      const auto& d = *v.asDictionary();
      if (tooDeep(rules, depth, d.empty())) return std::nullopt;
      platform::Dictionary out;
      for (const auto& [key, e] : d) {
        auto x = expected(e, rules, depth + 1);
        if (!x) return std::nullopt;
        out.set(writtenText(key, rules), std::move(*x));
      }
      return Value(std::move(out));
    }
    default:
      return v;
  }
}

// Same kind and same bits, dictionaries in any order. XML is text: any NaN
// is "nan", and a date is its second (-0 is 0).
bool identical(const Value& a, const Value& b, bool xml) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::Real:
      if (xml && std::isnan(*a.asReal()) && std::isnan(*b.asReal())) return true;
      return std::memcmp(a.asReal(), b.asReal(), sizeof(double)) == 0;
    case Value::Kind::Date: {
      const double x = a.asDate()->secondsSinceReferenceDate, y = b.asDate()->secondsSinceReferenceDate;
      return xml ? x == y : std::memcmp(&x, &y, sizeof x) == 0;
    }
    case Value::Kind::Array: {
      const auto &x = *a.asArray(), &y = *b.asArray();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!identical(x[i], y[i], xml)) return false;
      return true;
    }
    case Value::Kind::Dictionary: {
      const auto &x = *a.asDictionary(), &y = *b.asDictionary();
      if (x.size() != y.size()) return false;
      for (const auto& [key, e] : x) {
        const Value* other = y.find(key);
        if (!other || !identical(e, *other, xml)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

bool holds(const Value& v, Value::Kind kind) {
  if (v.kind() == kind) return true;
  if (const auto* a = v.asArray())
    return std::any_of(a->begin(), a->end(), [kind](const Value& e) { return holds(e, kind); });
  if (const auto* d = v.asDictionary()) {
    for (const auto& [key, e] : *d)
      if (holds(e, kind)) return true;
  }
  return false;
}

void check(const Value& v, plist::Format format) {
  const Rules rules{format == plist::Format::Xml, false};
  const auto want = expected(v, rules, 0);
  const auto bytes = plist::encode(v, format);
  require(bytes.has_value() == want.has_value());
  if (!bytes) return;
  const auto got = plist::decode(std::span<const std::uint8_t>(*bytes));
  require(got && identical(*got, *want, rules.xml));
}

void checkArchive(const Value& v) {
  // Nulls and UIDs are archive structure of their own (NSNull, nil members).
  if (holds(v, Value::Kind::Null) || holds(v, Value::Kind::Uid)) return;
  const auto want = expected(v, Rules{false, true}, 0);
  const auto bytes = platform::KeyedArchiver::archivedData(v);
  require(bytes.has_value() == want.has_value());
  if (!bytes) return;
  const auto got = platform::KeyedUnarchiver::unarchivedValue(*bytes);
  require(got && identical(*got, *want, false));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Source in(std::span<const std::uint8_t>(data, size));
  const Value v = Builder(in).value(0);
  check(v, plist::Format::Binary);
  check(v, plist::Format::Xml);
  checkArchive(v);
  return 0;
}
