/*
 * Implements the conversions, comparisons and text output of property-list values, their ordered
 * dictionary, and the process-wide seed for text hashes. A conversion switches on the kind a value
 * holds; strings go through small parsers that read a leading number and ignore what follows, so
 * malformed text yields a number instead of an error. Comparing values and comparing dictionaries
 * call each other, which is how nested collections are compared. Large dictionaries are built and
 * compared through a temporary TextIndex, while ordinary look-ups scan the entries. Pointers and
 * references handed out point into the stored value and last only until it is changed.
 */
#include "platform/value/Value.h"

#include "platform/value/TextIndex.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <ostream>
#include <span>

#include "platform/codec/Hex.h"
#include "platform/system/Random.h"

namespace platform {

// The static is initialised once, even when several threads arrive together. Later calls get the
// same number, so hashes made by different indexes agree within one process but must not be stored
// for another run.
std::uint64_t textHashSeed() {
  static const std::uint64_t seed = [] {
    std::uint64_t value = 0;
    fillRandom(std::span(reinterpret_cast<std::uint8_t*>(&value), sizeof value));
    return value;
  }();
  return seed;
}

Date Date::now() {
  using namespace std::chrono;
  // Whole microseconds are counted first and then turned into seconds: 978307201500000 gives
  // 978307201.5 Unix seconds, which fromUnixTime stores as 1.5.
  auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  return fromUnixTime(static_cast<double>(us) / 1e6);
}

// ---- Dictionary ----

Dictionary::Dictionary(std::initializer_list<Entry> entries) {
  entries_.reserve(entries.size());
  // Going through set() gives a repeated key its first position and its last value. Each call
  // scans what is already there, so the cost grows with the square of the list's length.
  for (const auto& e : entries) set(e.first, e.second);
}

Dictionary Dictionary::fromEntries(std::vector<Entry> entries) {
  const std::size_t n = entries.size();
  // Whether each entry stays: empty while no key has repeated.
  std::vector<bool> keep;
  // Folds a repeat into the key's first entry and marks the later one for dropping. For a=1, b=2,
  // a=3 it is called with 0 and 2: entry 0 becomes a=3, keep becomes true, true, false, and the
  // result is a=3, b=2. Only values move here, because the index still reads the keys.
  const auto repeated = [&](std::size_t first, std::size_t later) {
    entries[first].second = std::move(entries[later].second);
    if (keep.empty()) keep.assign(n, true);
    keep[later] = false;
  };
  constexpr std::size_t kComparedAtMost = 8;  // fewer keys are compared pairwise
  if (n <= kComparedAtMost) {
    // The first equal key met is the key's first position.
    for (std::size_t i = 1; i < n; ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (entries[j].first == entries[i].first) {
          repeated(j, i);
          break;
        }
      }
    }
  } else {
    // First position of every key; the views stay valid because no key is
    // moved before the last look-up. Keys are hashed a block at a time and
    // their slots fetched at once, so the look-ups that follow do not wait
    // on memory one by one.
    TextIndex first([&entries](std::size_t i) -> std::string_view { return entries[i].first; }, n);
    constexpr std::size_t kBlock = 64;
    std::array<std::uint64_t, kBlock> hashes;
    // The index was given room for n keys up front, so it does not grow inside this loop and a
    // prefetched slot is still the right one when the insert reaches it. The last block may be
    // shorter: 100 entries make blocks of 64 and 36.
    for (std::size_t start = 0; start < n; start += kBlock) {
      const std::size_t count = std::min(kBlock, n - start);
      for (std::size_t k = 0; k < count; ++k) {
        hashes[k] = first.hashOf(entries[start + k].first);
        first.prefetch(hashes[k]);
      }
      for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = start + k;
        // For a known key, insert answers the position stored first and leaves the index as it is,
        // so a third or fourth repeat also lands on the first entry.
        auto [at, inserted] = first.insert(entries[i].first, i, hashes[k]);
        if (!inserted) repeated(at, i);
      }
    }
  }
  Dictionary out;
  // Without repeats the whole vector changes hands and no entry is moved singly.
  if (keep.empty()) {
    out.entries_ = std::move(entries);
    return out;
  }
  out.entries_.reserve(static_cast<std::size_t>(std::count(keep.begin(), keep.end(), true)));
  for (std::size_t i = 0; i < n; ++i) {
    // Moving the keys is allowed only now that the index, which looked at them through views, has
    // gone out of scope.
    if (keep[i]) out.entries_.push_back(std::move(entries[i]));
  }
  return out;
}

const Value* Dictionary::find(std::string_view key) const {
  for (const auto& e : entries_) {
    if (e.first == key) return &e.second;
  }
  return nullptr;
}

// The pointer goes stale once an entry is appended or erased, since the entries live in a vector.
Value* Dictionary::find(std::string_view key) {
  for (auto& e : entries_) {
    if (e.first == key) return &e.second;
  }
  return nullptr;
}

// The value is taken by copy or move before the look-up, so it may come from this same dictionary.
// The reference returned holds until the entries next grow or shrink.
Value& Dictionary::set(std::string_view key, Value value) {
  if (Value* v = find(key)) {
    *v = std::move(value);
    return *v;
  }
  entries_.emplace_back(std::string(key), std::move(value));
  return entries_.back().second;
}

Value& Dictionary::operator[](std::string_view key) {
  if (Value* v = find(key)) return *v;
  entries_.emplace_back(std::string(key), Value());
  return entries_.back().second;
}

// Merging a dictionary into itself is harmless: each key is found, so nothing is appended while
// the loop iterates.
void Dictionary::merge(const Dictionary& other) {
  for (const auto& [key, value] : other) set(key, value);
}

bool Dictionary::erase(std::string_view key) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
  if (it == entries_.end()) return false;
  // Later entries move down one place, which keeps the order but shifts what pointers and
  // iterators to them refer to.
  entries_.erase(it);
  return true;
}

std::vector<std::string> Dictionary::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.first);
  return out;
}

// Relies on keys being unique within each dictionary. With equal sizes, finding every key of a in
// b is then enough, and b need not be checked against a.
bool operator==(const Dictionary& a, const Dictionary& b) {
  if (a.size() != b.size()) return false;
  // Equal dictionaries usually hold their keys in the same order; compare
  // position by position and look the rest up through an index, so large
  // settings compare in linear time.
  std::size_t same = 0;
  while (same < a.entries_.size() && a.entries_[same].first == b.entries_[same].first) {
    // The key can't occur again further on, so a differing value settles the answer at once.
    if (!(a.entries_[same].second == b.entries_[same].second)) return false;
    ++same;
  }
  if (same == a.entries_.size()) return true;
  TextIndex rest([&b](std::size_t i) -> std::string_view { return b.entries_[i].first; },
                 b.entries_.size() - same);
  // Only the part after the common prefix is indexed; no later key of a can match a key inside
  // that prefix. Positions are those in b, not offsets from the prefix.
  for (std::size_t i = same; i < b.entries_.size(); ++i) rest.insert(b.entries_[i].first, i);
  for (std::size_t i = same; i < a.entries_.size(); ++i) {
    const auto at = rest.find(a.entries_[i].first);
    if (!at || !(a.entries_[i].second == b.entries_[*at].second)) return false;
  }
  return true;
}

// ---- numbers ----

namespace {

// Takes a fixed set of blanks, independent of the locale, and returns end for a text of blanks
// alone.
const char* skipBlanks(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')) ++p;
  return p;
}

// The leading decimal integer of a text, saturating like the platform's
// longLongValue.
std::int64_t leadingInteger(const std::string& s) {
  const char* p = skipBlanks(s.data(), s.data() + s.size());
  const char* end = s.data() + s.size();
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  std::uint64_t magnitude = 0;
  bool overflow = false;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    unsigned digit = static_cast<unsigned>(*p - '0');
    // Tests before multiplying, so the magnitude can't wrap. With 1844674407370955161 read so far,
    // a digit 5 still fits and gives the largest 64-bit number, while a digit 6 lowers the bound
    // to 1844674407370955160 and counts as overflow.
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      overflow = true;
      break;
    }
    magnitude = magnitude * 10 + digit;
  }
  // The negative side reaches one further: 2^63 is allowed after a minus, but only 2^63 - 1
  // without one.
  const std::uint64_t limit = negative ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
  if (overflow || magnitude > limit) {
    return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  // Negating in unsigned arithmetic also covers a magnitude of 2^63, whose positive form has no
  // signed 64-bit value.
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

// The leading unsigned decimal integer (after blanks), saturating.
std::uint64_t leadingUnsigned(const std::string& s) {
  const char* end = s.data() + s.size();
  const char* p = skipBlanks(s.data(), end);
  // A negative text is read as signed and then wrapped, so "-1" gives UINT64_MAX, the same as a
  // stored integer -1.
  if (p < end && *p == '-') return static_cast<std::uint64_t>(leadingInteger(s));
  if (p < end && *p == '+') ++p;
  std::uint64_t value = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    unsigned digit = static_cast<unsigned>(*p - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
      return std::numeric_limits<std::uint64_t>::max();
    value = value * 10 + digit;
  }
  return value;
}

double leadingReal(const std::string& s) {
  const char* end = s.data() + s.size();
  const char* p = skipBlanks(s.data(), end);
  // from_chars accepts a leading minus but not a plus.
  if (p < end && *p == '+') ++p;
  double d = 0;
  auto r = std::from_chars(p, end, d, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    return (p < end && *p == '-') ? -HUGE_VAL : HUGE_VAL;
  }
  // Text after the number is ignored, so "1.5abc" gives 1.5; a text with no number at the start
  // gives 0.
  return r.ec == std::errc() ? d : 0.0;
}

// Converting a NaN or an out-of-range double to an integer is undefined in C++, so those cases are
// settled before the cast. The upper literal rounds to 2^63 as a double, hence >= and not >.
std::int64_t saturate(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

std::uint64_t saturateUnsigned(double d) {
  if (std::isnan(d)) return 0;
  // Negative reals take the signed route and wrap: -1.5 truncates to -1 and becomes UINT64_MAX,
  // while -0.5 becomes 0.
  if (d < 0) return static_cast<std::uint64_t>(saturate(d));
  if (d >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(d);
}

std::string realText(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same double, so
  // 1.0 becomes "1" and 0.1 stays "0.1".
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

// Numeric comparison across bool, signed, unsigned and real without losing
// precision in either direction.
struct Numeric {
  // Tells which one of the three fields below holds the number; the others stay zero.
  enum { S, U, R } kind;
  std::int64_t s = 0;
  std::uint64_t u = 0;
  double r = 0;
};

// A real is brought to the integer's type, not the other way round, because a double can't hold
// every integer above 2^53: 9007199254740993 would round to 9007199254740992 and wrongly equal it.
bool numericEqual(const Numeric& a, const Numeric& b) {
  if (a.kind == Numeric::R || b.kind == Numeric::R) {
    if (a.kind == Numeric::R && b.kind == Numeric::R) return a.r == b.r;
    const Numeric& real = a.kind == Numeric::R ? a : b;
    const Numeric& whole = a.kind == Numeric::R ? b : a;
    double r = real.r;
    // Infinity equals its own truncation, so it needs its own test; a fraction can't equal an
    // integer.
    if (std::isnan(r) || std::isinf(r) || r != std::trunc(r)) return false;
    if (whole.kind == Numeric::S) {
      // The range is checked before the cast. Both bounds are powers of two and exact as doubles:
      // -2^63 is a valid integer, 2^63 is already one too many.
      if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return false;
      return static_cast<std::int64_t>(r) == whole.s;
    }
    if (r < 0 || r >= 18446744073709551616.0) return false;
    return static_cast<std::uint64_t>(r) == whole.u;
  }
  if (a.kind == b.kind) return a.kind == Numeric::S ? a.s == b.s : a.u == b.u;
  const Numeric& sgn = a.kind == Numeric::S ? a : b;
  const Numeric& uns = a.kind == Numeric::S ? b : a;
  // Without the sign test, -1 would be cast to UINT64_MAX and equal that unsigned value.
  return sgn.s >= 0 && static_cast<std::uint64_t>(sgn.s) == uns.u;
}

}  // namespace

bool Value::isNumber() const {
  Kind k = kind();
  return k == Kind::Integer || k == Kind::Unsigned || k == Kind::Real;
}

Value Value::dataFrom(std::string_view bytes) { return Value(platform::Data(bytes.begin(), bytes.end())); }

// Merges the three number kinds under one name, where kindName() keeps them apart.
std::string_view Value::typeName() const {
  return isNumber() ? std::string_view("number") : kindName(kind());
}

bool Value::boolValue(bool defaultValue) const {
  switch (kind()) {
    case Kind::Bool:
      return *asBool();
    case Kind::Integer:
      return *asInteger() != 0;
    case Kind::Unsigned:
      return *asUnsigned() != 0;
    case Kind::Real:
      return *asReal() != 0;
    case Kind::String: {
      const std::string& s = *asString();
      const char* end = s.data() + s.size();
      const char* p = skipBlanks(s.data(), end);
      if (p < end && (*p == '+' || *p == '-')) ++p;
      while (p < end && *p == '0') ++p;
      // Nothing left means the text was empty, blank, a lone sign or just zeroes. Otherwise the
      // next character alone decides: " -007" arrives at 7 and is true, "no" stops at n and is
      // false.
      if (p == end) return false;
      char c = *p;
      return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    default:
      return defaultValue;
  }
}

std::int64_t Value::int64Value(std::int64_t defaultValue) const {
  switch (kind()) {
    case Kind::Bool:
      return *asBool() ? 1 : 0;
    case Kind::Integer:
      return *asInteger();
    case Kind::Unsigned:
      return static_cast<std::int64_t>(*asUnsigned());
    case Kind::Real:
      return saturate(*asReal());
    case Kind::String:
      // The text is read as an integer, never as a real, so "3.9" gives 3 and "1e3" gives 1.
      return leadingInteger(*asString());
    default:
      return defaultValue;
  }
}

int Value::intValue(int defaultValue) const {
  // Other kinds must leave here, because the int64Value() call at the end passes no default.
  if (!isNumeric() && !isString()) return defaultValue;
  // Strings clamp to the range of int, whereas stored numbers keep their low 32 bits: the text
  // "4294967297" gives 2147483647, the integer 4294967297 gives 1.
  if (const std::string* s = asString()) {
    std::int64_t v = leadingInteger(*s);
    return static_cast<int>(
        std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  }
  return static_cast<int>(int64Value());
}

std::uint64_t Value::uint64Value(std::uint64_t defaultValue) const {
  switch (kind()) {
    case Kind::Bool:
      return *asBool() ? 1 : 0;
    case Kind::Integer:
      return static_cast<std::uint64_t>(*asInteger());
    case Kind::Unsigned:
      return *asUnsigned();
    case Kind::Real:
      return saturateUnsigned(*asReal());
    case Kind::String:
      return leadingUnsigned(*asString());
    default:
      return defaultValue;
  }
}

double Value::doubleValue(double defaultValue) const {
  switch (kind()) {
    case Kind::Bool:
      return *asBool() ? 1.0 : 0.0;
    case Kind::Integer:
      // Integers beyond 2^53 in size may be rounded to the nearest double.
      return static_cast<double>(*asInteger());
    case Kind::Unsigned:
      return static_cast<double>(*asUnsigned());
    case Kind::Real:
      return *asReal();
    case Kind::String:
      return leadingReal(*asString());
    default:
      return defaultValue;
  }
}

std::string Value::stringValue(std::string_view defaultValue) const {
  switch (kind()) {
    case Kind::String:
      return *asString();
    case Kind::Bool:
      return *asBool() ? "1" : "0";
    case Kind::Integer:
      return std::to_string(*asInteger());
    case Kind::Unsigned:
      return std::to_string(*asUnsigned());
    case Kind::Real:
      return realText(*asReal());
    default:
      return std::string(defaultValue);
  }
}

const Array& Value::arrayValue() const {
  // One shared empty array outlives every caller, so a reference can be returned for any kind.
  static const Array empty;
  const Array* a = asArray();
  return a ? *a : empty;
}

const Dictionary& Value::dictionaryValue() const {
  static const Dictionary empty;
  const Dictionary* d = asDictionary();
  return d ? *d : empty;
}

const Value* Value::find(std::string_view key) const {
  const Dictionary* d = asDictionary();
  return d ? d->find(key) : nullptr;
}

Value* Value::find(std::string_view key) {
  Dictionary* d = asDictionary();
  return d ? d->find(key) : nullptr;
}

std::size_t Value::count() const {
  if (const Array* a = asArray()) return a->size();
  if (const Dictionary* d = asDictionary()) return d->size();
  return 0;
}

bool operator==(const Value& a, const Value& b) {
  if (a.isNumeric() && b.isNumeric()) {
    auto numeric = [](const Value& v) {
      Numeric n{};
      switch (v.kind()) {
        case Value::Kind::Bool:
          n.kind = Numeric::S;
          n.s = *v.asBool() ? 1 : 0;
          break;
        case Value::Kind::Integer:
          n.kind = Numeric::S;
          n.s = *v.asInteger();
          break;
        case Value::Kind::Unsigned:
          n.kind = Numeric::U;
          n.u = *v.asUnsigned();
          break;
        // Only Real is left here, since both operands passed isNumeric().
        default:
          n.kind = Numeric::R;
          n.r = *v.asReal();
          break;
      }
      return n;
    };
    return numericEqual(numeric(a), numeric(b));
  }
  // The variant compares the kinds first and then the contents; arrays and dictionaries come back
  // to this operator for their elements.
  return a.v_ == b.v_;
}

// ---- description ----

namespace {

bool needsQuotes(const std::string& s) {
  if (s.empty()) return true;
  // The bytes are read as unsigned so that the test for 0x80 and above works where char is signed.
  // It lets the bytes of non-ASCII UTF-8 letters count as plain.
  for (unsigned char c : s) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                 c == '$' || c == '.' || c == '/' || c == ':' || c == '-' || c >= 0x80;
    if (!plain) return true;
  }
  return false;
}

// Quotes and backslashes inside the text are escaped, so the closing quote stays recognisable.
// Control characters without a case of their own pass through unchanged.
std::string quoted(const std::string& s) {
  if (!needsQuotes(s)) return s;
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

std::string dateText(Date d) {
  // Rounds down, not toward zero, so times before 1970 stay in the right second: -0.5 becomes -1
  // and prints 1969-12-31 23:59:59.
  double whole = std::floor(d.unixTime());
  std::time_t t = static_cast<std::time_t>(whole);
  std::tm tm{};
  // gmtime_r fails when the year doesn't fit its field; the stored seconds are shown then.
  if (!gmtime_r(&t, &tm)) return realText(d.secondsSinceReferenceDate);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d +0000", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Appends to out, calling itself for elements one level deeper. The caller has already placed the
// cursor, so the opening bracket gets no indent; elements use inner and the closing bracket uses
// indent. nested is false only for the outermost value, whose text stays unquoted.
void describe(const Value& v, int level, bool nested, std::string& out) {
  const std::string indent(static_cast<std::size_t>(level) * 4, ' ');
  const std::string inner(static_cast<std::size_t>(level + 1) * 4, ' ');
  switch (v.kind()) {
    case Value::Kind::Null:
      out += "<null>";
      break;
    case Value::Kind::String:
      out += nested ? quoted(*v.asString()) : *v.asString();
      break;
    case Value::Kind::Date: {
      std::string t = dateText(*v.asDate());
      out += nested ? quoted(t) : t;
      break;
    }
    case Value::Kind::Data: {
      // Groups of four bytes.
      out += '<';
      const std::span<const std::uint8_t> d(*v.asData());
      for (std::size_t i = 0; i < d.size(); i += 4) {
        if (i > 0) out += ' ';
        // The last group takes what remains: five bytes are written as a group of four and a group
        // of one.
        out += hexEncode(d.subspan(i, std::min<std::size_t>(4, d.size() - i)));
      }
      out += '>';
      break;
    }
    case Value::Kind::Uid:
      out += "{value = " + std::to_string(v.asUid()->value) + "}";
      break;
    case Value::Kind::Array: {
      out += "(\n";
      const Array& a = *v.asArray();
      for (std::size_t i = 0; i < a.size(); ++i) {
        out += inner;
        describe(a[i], level + 1, true, out);
        // Array elements are separated by commas, with none after the last, while dictionary
        // entries each end in a semicolon.
        out += i + 1 < a.size() ? ",\n" : "\n";
      }
      out += indent + ")";
      break;
    }
    case Value::Kind::Dictionary: {
      out += "{\n";
      for (const auto& [key, value] : *v.asDictionary()) {
        out += inner + quoted(key) + " = ";
        describe(value, level + 1, true, out);
        out += ";\n";
      }
      out += indent + "}";
      break;
    }
    default:
      // Booleans and the number kinds arrive here, and stringValue() has a text for each of them.
      out += v.stringValue();
      break;
  }
}

}  // namespace

std::string Value::description() const {
  std::string out;
  describe(*this, 0, false, out);
  return out;
}

std::ostream& operator<<(std::ostream& out, const Value& value) { return out << value.description(); }

// The switch has no default, so compilers can warn when a kind is added without a name. A new kind
// must also take the same place in the enum as in the variant, because kind() is the variant's
// index.
std::string_view kindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return "boolean";
    case Value::Kind::Integer:
      return "integer";
    case Value::Kind::Unsigned:
      return "unsigned integer";
    case Value::Kind::Real:
      return "real";
    case Value::Kind::String:
      return "string";
    case Value::Kind::Data:
      return "data";
    case Value::Kind::Date:
      return "date";
    case Value::Kind::Array:
      return "array";
    case Value::Kind::Dictionary:
      return "dictionary";
    case Value::Kind::Uid:
      return "UID";
  }
  return "unknown";
}

}  // namespace platform
