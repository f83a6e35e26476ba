/*
 * Converts Value trees to and from nlohmann JSON, and dates to and from ISO 8601 text. Writing
 * goes through toJson, which recurses over the value's kind and turns data and dates into strings,
 * and then through dump. Reading parses text without exceptions and hands the tree to convert,
 * which runs the recursive fromAnyJson and turns its depth exception into an empty result.
 */
#include "platform/json/Json.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/codec/Base64.h"

namespace platform::json {

std::string isoDateText(Date date) {
  double unix = date.unixTime();
  if (!std::isfinite(unix)) return {};
  // Whole milliseconds, so the text never shows "60" seconds from rounding.
  auto ms = static_cast<long long>(std::llround(unix * 1000.0));
  // Rounds down rather than toward zero, so the fraction is never negative: -1500 ms gives -2
  // seconds and 500 ms, which prints as 23:59:58.500.
  long long secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  long long frac = ms - secs * 1000;
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  // Fails when the year does not fit tm_year; the answer is then empty text, as for a non-finite
  // date.
  if (!gmtime_r(&t, &tm)) return {};
  char buf[64];
  if (frac == 0) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
  }
  return buf;
}

// Walks the text once with the cursor `i`, which the two helpers below advance, then checks ranges
// and lets timegm do the calendar arithmetic.
std::optional<Date> parseIsoDate(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::size_t i = 0;
  // Takes exactly `count` digits, so "24-05-01" fails at the year. After a failure the cursor may
  // have moved, hence callers give up at once.
  auto digits = [&](int count, int& out) {
    out = 0;
    for (int k = 0; k < count; ++k, ++i) {
      if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + (text[i] - '0');
    }
    return true;
  };
  // Moves the cursor only on a match, which lets alternatives be tried one after another.
  auto expect = [&](char c) {
    if (i < text.size() && text[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  if (!digits(4, year) || !expect('-') || !digits(2, month) || !expect('-') || !digits(2, day))
    return std::nullopt;
  if (!(expect('T') || expect('t') || expect(' '))) return std::nullopt;
  if (!digits(2, hour) || !expect(':') || !digits(2, minute) || !expect(':') || !digits(2, second))
    return std::nullopt;
  double fraction = 0;
  if (expect('.')) {
    double scale = 0.1;
    std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      fraction += (text[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    // A point needs at least one digit after it.
    if (i == start) return std::nullopt;
  }
  int offset = 0;
  // UTC leaves the offset at 0. A text with neither this mark nor a numeric offset is refused,
  // since its instant would be unknown.
  if (expect('Z') || expect('z')) {
  } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    int sign = text[i] == '-' ? -1 : 1;
    ++i;
    int oh = 0, om = 0;
    if (!digits(2, oh)) return std::nullopt;
    // The result is ignored on purpose: the colon is optional, so "+0230" and "+02:30" both pass.
    expect(':');
    if (!digits(2, om)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    // Seconds ahead of UTC, subtracted at the end: 14:30 at +02:00 has offset 7200 and becomes
    // 12:30 UTC.
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Normalizes the fields in place: 31 April turns into 1 May, so the day read back is 1 instead
  // of 31.
  std::time_t t = timegm(&tm);
  if (tm.tm_mday != day) return std::nullopt;  // 31 April and the like rolled over
  return Date::fromUnixTime(static_cast<double>(t) - offset + fraction);
}

nlohmann::ordered_json toJson(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null:
      return nullptr;
    case Value::Kind::Bool:
      return *value.asBool();
    case Value::Kind::Integer:
      return *value.asInteger();
    case Value::Kind::Unsigned:
      return *value.asUnsigned();
    case Value::Kind::Real: {
      double d = *value.asReal();
      // JSON has no notation for NaN or infinity.
      if (!std::isfinite(d)) return nullptr;
      return d;
    }
    case Value::Kind::String:
      return *value.asString();
    case Value::Kind::Data:
      return base64Encode(*value.asData());
    case Value::Kind::Date:
      return isoDateText(*value.asDate());
    case Value::Kind::Uid:
      return nlohmann::ordered_json{{"CF$UID", value.asUid()->value}};
    case Value::Kind::Array: {
      auto out = nlohmann::ordered_json::array();
      for (const Value& e : *value.asArray()) out.push_back(toJson(e));
      return out;
    }
    case Value::Kind::Dictionary: {
      auto out = nlohmann::ordered_json::object();
      // ordered_json appends new keys at the end, which keeps the dictionary's order.
      for (const auto& [k, v] : *value.asDictionary()) out[k] = toJson(v);
      return out;
    }
  }
  return nullptr;
}

namespace {

// Nesting deeper than this (far beyond any document of ours) is cut off:
// turning it into values would recurse that deep.
constexpr int kMaxDepth = 512;

// Thrown from any depth of fromAnyJson and caught in convert, so the levels between need no error
// checks.
struct TooDeep {};

// A template because json and ordered_json are distinct types; they share the value_t enumeration
// used in the cases.
template <class J>
Value fromAnyJson(const J& json, int depth) {
  // The outermost value has depth 0, so a value at depth 512 still converts and one nested inside
  // it throws.
  if (depth > kMaxDepth) throw TooDeep{};
  switch (json.type()) {
    case nlohmann::json::value_t::null:
      return Value();
    case nlohmann::json::value_t::boolean:
      return Value(json.template get<bool>());
    case nlohmann::json::value_t::number_integer:
      return Value(json.template get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
      auto u = json.template get<std::uint64_t>();
      // The parser reports non-negative whole numbers as unsigned. Folding the small ones into
      // Integer makes 7 equal to a Value built from an int; 2^63 and above stay Unsigned.
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<std::int64_t>(u));
      return Value(u);
    }
    case nlohmann::json::value_t::number_float:
      return Value(json.template get<double>());
    case nlohmann::json::value_t::string:
      return Value(json.template get<std::string>());
    case nlohmann::json::value_t::array: {
      Array out;
      out.reserve(json.size());
      for (const auto& e : json) out.push_back(fromAnyJson(e, depth + 1));
      return Value(std::move(out));
    }
    case nlohmann::json::value_t::object: {
      std::vector<Dictionary::Entry> out;
      out.reserve(json.size());
      for (auto it = json.begin(); it != json.end(); ++it)
        out.emplace_back(it.key(), fromAnyJson(it.value(), depth + 1));
      return Value(Dictionary::fromEntries(std::move(out)));
    }
    // Comes only from JSON built in code; parsed text never yields this type.
    case nlohmann::json::value_t::binary: {
      const auto& b = json.get_binary();
      return Value(Data(b.begin(), b.end()));
    }
    default:
      return Value();
  }
}

template <class J>
std::optional<Value> convert(const J& json) {
  try {
    return fromAnyJson(json, 0);
  } catch (const TooDeep&) {
    return std::nullopt;
  }
}

}  // namespace

// Too deep a tree and a JSON null both answer null here; fromJsonText keeps them apart.
Value fromJson(const nlohmann::ordered_json& json) { return convert(json).value_or(Value()); }
Value fromJson(const nlohmann::json& json) { return convert(json).value_or(Value()); }

std::string toJsonText(const Value& value, int indent) {
  // With the replace handler dump substitutes U+FFFD for bad UTF-8 instead of throwing; the
  // `false` leaves non-ASCII characters unescaped.
  return toJson(value).dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<Value> fromJsonText(std::string_view text) {
  // The last argument turns exceptions off, so a syntax error comes back as a discarded value.
  auto parsed = nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return convert(parsed);
}

}  // namespace platform::json
