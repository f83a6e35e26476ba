#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

class Value;

// Raw bytes of a data value.
using Data = std::vector<std::uint8_t>;

// A point in time as the property-list formats store it: seconds since
// 2001-01-01 00:00:00 UTC (the reference date), fractions allowed.
struct Date {
  double secondsSinceReferenceDate = 0;

  // Seconds between the Unix epoch and the reference date.
  static constexpr double kUnixToReference = 978307200.0;

  static Date now();
  static Date fromUnixTime(double unixSeconds) { return Date{unixSeconds - kUnixToReference}; }
  double unixTime() const { return secondsSinceReferenceDate + kUnixToReference; }

  friend bool operator==(const Date&, const Date&) = default;
  friend auto operator<=>(const Date&, const Date&) = default;
};

// The object reference of keyed archives (an index into "$objects").
struct Uid {
  std::uint64_t value = 0;
  friend bool operator==(const Uid&, const Uid&) = default;
};

using Array = std::vector<Value>;

// A dictionary with text keys that keeps its entries in insertion order, so
// descriptions and files come out stable. Setting an existing key replaces
// the value in place. Lookup is linear: dictionaries here are small.
class Dictionary {
 public:
  using Entry = std::pair<std::string, Value>;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  Dictionary() = default;
  Dictionary(std::initializer_list<Entry> entries);

  // The entries in their order, built in linear time (decoders of outside
  // input use it, where key-by-key insertion would be quadratic). A repeated
  // key keeps its first position and its last value, as set() would.
  static Dictionary fromEntries(std::vector<Entry> entries);

  // The value of key, or nullptr.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Replaces the value of an existing key in place, else appends.
  Value& set(std::string_view key, Value value);
  // The value of key; a missing key is appended with a null value.
  Value& operator[](std::string_view key);
  // Sets every entry of other in turn (its values replace ours).
  void merge(const Dictionary& other);
  // Removes key; answers whether it was there.
  bool erase(std::string_view key);
  void clear();

  // Defined below Value: the entries' type is complete only there, and some
  // compilers instantiate the vector's members where they are used.
  std::size_t size() const;
  bool empty() const;
  std::vector<std::string> keys() const;

  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;

  // Same keys with equal values; order does not matter.
  friend bool operator==(const Dictionary& a, const Dictionary& b);

 private:
  std::vector<Entry> entries_;
};

// A property-list value (plus null): the common currency of settings,
// archives, IPC arguments and JSON.
//
// Accessors named xxxValue() follow the platform's habits: they convert
// between numbers, booleans and number-like strings and answer a default for
// any other type. asXxx() answers a pointer to the stored value of exactly
// that type, or nullptr.
class Value {
 public:
  enum class Kind { Null, Bool, Integer, Unsigned, Real, String, Data, Date, Array, Dictionary, Uid };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  // Signed integer types become Integer, unsigned ones Unsigned.
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>) Value(T n) {
    if constexpr (std::is_signed_v<T>) {
      v_ = static_cast<std::int64_t>(n);
    } else {
      v_ = static_cast<std::uint64_t>(n);
    }
  }
  Value(double d) : v_(d) {}
  Value(float f) : v_(static_cast<double>(f)) {}
  Value(const char* s) : v_(std::string(s ? s : "")) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(platform::Data d) : v_(std::move(d)) {}
  Value(platform::Date d) : v_(d) {}
  Value(platform::Array a) : v_(std::move(a)) {}
  Value(platform::Dictionary d) : v_(std::move(d)) {}
  Value(platform::Uid u) : v_(u) {}

  // Data from the bytes of a text (no conversion).
  static Value dataFrom(std::string_view bytes);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNull() const { return kind() == Kind::Null; }
  bool isBool() const { return kind() == Kind::Bool; }
  // Integer, Unsigned or Real (not Bool).
  bool isNumber() const;
  // A number or a boolean: what the platform keeps in one number class.
  bool isNumeric() const { return isBool() || isNumber(); }
  bool isString() const { return kind() == Kind::String; }
  bool isData() const { return kind() == Kind::Data; }
  bool isDate() const { return kind() == Kind::Date; }
  bool isArray() const { return kind() == Kind::Array; }
  bool isDictionary() const { return kind() == Kind::Dictionary; }
  bool isUid() const { return kind() == Kind::Uid; }

  // The platform's type of the value: "boolean", "number" (integers and
  // reals alike), "string", "data", "date", "array", "dictionary", "null" or
  // "UID". Settings compare stored values with their defaults by it.
  std::string_view typeName() const;
  bool hasSameTypeAs(const Value& other) const { return typeName() == other.typeName(); }

  // Booleans: itself. Numbers: non-zero. Strings: YES after optional blanks,
  // signs and zeroes on Y, y, T, t or a digit 1-9 ("YES", "true", "1", "007").
  bool boolValue(bool defaultValue = false) const;
  // Numbers truncate toward zero (saturating), booleans give 0 or 1, strings
  // give their leading decimal integer after blanks and a sign ("  -12abc"
  // is -12, saturating). Unsigned values above INT64_MAX wrap as in C.
  std::int64_t int64Value(std::int64_t defaultValue = 0) const;
  int intValue(int defaultValue = 0) const;
  // As int64Value but unsigned: a negative integer wraps (two's complement),
  // so a value stored as signed -1 reads back as UINT64_MAX.
  std::uint64_t uint64Value(std::uint64_t defaultValue = 0) const;
  // Numbers and booleans as a double; strings by their leading number.
  double doubleValue(double defaultValue = 0) const;
  // Strings: themselves. Numbers and booleans: their decimal text ("1",
  // "-5", "1.5"). Anything else: the default.
  std::string stringValue(std::string_view defaultValue = {}) const;

  const bool* asBool() const { return std::get_if<bool>(&v_); }
  const std::int64_t* asInteger() const { return std::get_if<std::int64_t>(&v_); }
  const std::uint64_t* asUnsigned() const { return std::get_if<std::uint64_t>(&v_); }
  const double* asReal() const { return std::get_if<double>(&v_); }
  const std::string* asString() const { return std::get_if<std::string>(&v_); }
  std::string* asString() { return std::get_if<std::string>(&v_); }
  const platform::Data* asData() const { return std::get_if<platform::Data>(&v_); }
  platform::Data* asData() { return std::get_if<platform::Data>(&v_); }
  const platform::Date* asDate() const { return std::get_if<platform::Date>(&v_); }
  const platform::Array* asArray() const { return std::get_if<platform::Array>(&v_); }
  platform::Array* asArray() { return std::get_if<platform::Array>(&v_); }
  const platform::Dictionary* asDictionary() const { return std::get_if<platform::Dictionary>(&v_); }
  platform::Dictionary* asDictionary() { return std::get_if<platform::Dictionary>(&v_); }
  const platform::Uid* asUid() const { return std::get_if<platform::Uid>(&v_); }

  // The stored array or dictionary, or an empty one for any other type.
  const platform::Array& arrayValue() const;
  const platform::Dictionary& dictionaryValue() const;

  // Dictionary lookup: the value of key, or nullptr (also when this is not a
  // dictionary).
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);

  // Number of elements of an array or entries of a dictionary, else 0.
  std::size_t count() const;

  // The platform's description text, as log lines show values: strings as
  // they are at the top level and quoted inside collections when they hold
  // anything but letters, digits and _$./:-; booleans 1/0; dates
  // "2001-01-01 00:00:00 +0000"; data "<0a0b0c0d 0e>"; arrays "(\n    a,\n    b\n)";
  // dictionaries "{\n    key = value;\n}"; null "<null>".
  std::string description() const;

  // Numeric values (booleans included) compare by number, so 1 equals YES
  // and 1 equals 1.0; other kinds compare equal only to the same kind.
  friend bool operator==(const Value& a, const Value& b);

 private:
  friend class Dictionary;
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, platform::Data,
               platform::Date, platform::Array, platform::Dictionary, platform::Uid>
      v_;
};

inline void Dictionary::clear() { entries_.clear(); }
inline std::size_t Dictionary::size() const { return entries_.size(); }
inline bool Dictionary::empty() const { return entries_.empty(); }
inline Dictionary::iterator Dictionary::begin() { return entries_.begin(); }
inline Dictionary::iterator Dictionary::end() { return entries_.end(); }
inline Dictionary::const_iterator Dictionary::begin() const { return entries_.begin(); }
inline Dictionary::const_iterator Dictionary::end() const { return entries_.end(); }

// Writes description() (so test failures and log streams show values).
std::ostream& operator<<(std::ostream& out, const Value& value);

// The name of a kind ("string", "dictionary", ...), for messages.
std::string_view kindName(Value::Kind kind);

}  // namespace platform
