#include "platform/plist/Plist.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "platform/codec/Utf8.h"
#include "platform/plist/AtomicFile.h"
#include "platform/plist/InputGuard.h"

namespace platform::plist {

namespace {

struct NodeDeleter {
  void operator()(void* node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

// Deeper nesting than this is refused rather than risking the stack.
constexpr int kMaxDepth = 512;

bool hasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// Text as the chosen format can carry it.
std::string plistText(const std::string& s, Format format) {
  std::string text = wellFormedUtf8(s);
  return format == Format::Xml ? xmlSafeText(text) : text;
}

Node toNode(const Value& v, Format format, int depth) {
  if (depth > kMaxDepth) return nullptr;
  switch (v.kind()) {
    case Value::Kind::Null:
      return nullptr;
    case Value::Kind::Bool:
      return Node(plist_new_bool(*v.asBool() ? 1 : 0));
    // The files carry no sign: a signed value is stored by its bit pattern,
    // which conforming readers see as the same signed 64-bit integer.
    case Value::Kind::Integer:
      return Node(plist_new_uint(static_cast<std::uint64_t>(*v.asInteger())));
    case Value::Kind::Unsigned:
      return Node(plist_new_uint(*v.asUnsigned()));
    case Value::Kind::Real:
      return Node(plist_new_real(*v.asReal()));
    case Value::Kind::String: {
      // The library takes C strings; an embedded NUL would silently cut the text.
      if (hasNul(*v.asString())) return nullptr;
      return Node(plist_new_string(plistText(*v.asString(), format).c_str()));
    }
    case Value::Kind::Data: {
      const Data& d = *v.asData();
      return Node(plist_new_data(reinterpret_cast<const char*>(d.data()), d.size()));
    }
    case Value::Kind::Date: {
      double s = v.asDate()->secondsSinceReferenceDate;
      if (!std::isfinite(s)) return nullptr;
      double whole = std::floor(s);
      if (whole < std::numeric_limits<std::int32_t>::min() ||
          whole > std::numeric_limits<std::int32_t>::max()) {
        return nullptr;  // outside what the library can hold
      }
      auto usec = static_cast<std::int32_t>(std::llround((s - whole) * 1e6));
      auto sec = static_cast<std::int32_t>(whole);
      if (usec >= 1000000) {
        if (sec == std::numeric_limits<std::int32_t>::max()) return nullptr;
        ++sec;
        usec -= 1000000;
      }
      return Node(plist_new_date(sec, usec));
    }
    case Value::Kind::Array: {
      Node array(plist_new_array());
      for (const Value& e : *v.asArray()) {
        Node child = toNode(e, format, depth + 1);
        if (!child) return nullptr;
        plist_array_append_item(array.get(), child.release());
      }
      return array;
    }
    case Value::Kind::Dictionary: {
      Node dict(plist_new_dict());
      for (const auto& [key, value] : *v.asDictionary()) {
        if (hasNul(key)) return nullptr;
        Node child = toNode(value, format, depth + 1);
        if (!child) return nullptr;
        plist_dict_set_item(dict.get(), plistText(key, format).c_str(), child.release());
      }
      return dict;
    }
    case Value::Kind::Uid:
      return Node(plist_new_uid(v.asUid()->value));
  }
  return nullptr;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The library hands dates out as 32-bit seconds, and one outside that range
// (before 1933 or after 2069) as the end of the range; its XML form still
// carries the whole date, to the second.
std::optional<double> wideDateSeconds(plist_t node) {
  char* xml = nullptr;
  std::uint32_t len = 0;
  plist_to_xml(node, &xml, &len);
  if (!xml) return std::nullopt;
  std::string text(xml, len);
  plist_to_xml_free(xml);
  auto start = text.find("<date>");
  if (start == std::string::npos) return std::nullopt;
  long long year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char zone = 0;
  if (std::sscanf(text.c_str() + start + 6, "%lld-%u-%uT%u:%u:%u%c", &year, &month, &day, &hour, &minute,
                  &second, &zone) != 7 ||
      zone != 'Z' || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 60) {
    return std::nullopt;
  }
  const double unix =
      static_cast<double>(daysFromCivil(year, month, day)) * 86400.0 + hour * 3600.0 + minute * 60.0 + second;
  return unix - Date::kUnixToReference;
}

std::optional<Value> fromNode(plist_t node, int depth) {
  if (!node || depth > kMaxDepth) return std::nullopt;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Value(b != 0);
    }
    case PLIST_UINT: {
      std::uint64_t u = 0;
      plist_get_uint_val(node, &u);
      return Value(static_cast<std::int64_t>(u));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return Value(d);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
      std::uint64_t len = 0;
      const char* p = plist_get_string_ptr(node, &len);
      return Value(std::string(p ? p : "", p ? len : 0));
    }
    case PLIST_DATA: {
      std::uint64_t len = 0;
      const char* p = plist_get_data_ptr(node, &len);
      const auto* b = reinterpret_cast<const std::uint8_t*>(p);
      return Value(Data(b, b + (p ? len : 0)));
    }
    case PLIST_DATE: {
      std::int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // The library reads a binary date by truncating toward zero and keeps
      // the fraction without its sign, so before the reference date the
      // fraction counts backwards. (Between -1 s and 0 the sign is lost.)
      if (sec == std::numeric_limits<std::int32_t>::min() ||
          sec == std::numeric_limits<std::int32_t>::max()) {
        if (auto wide = wideDateSeconds(node)) return Value(Date{*wide});
      }
      double fraction = static_cast<double>(usec) / 1e6;
      if (sec < 0 && usec > 0) fraction = -fraction;
      return Value(Date{static_cast<double>(sec) + fraction});
    }
    case PLIST_UID: {
      std::uint64_t u = 0;
      plist_get_uid_val(node, &u);
      return Value(Uid{u});
    }
    case PLIST_ARRAY: {
      Array out;
      std::uint32_t n = plist_array_get_size(node);
      out.reserve(n);
      for (std::uint32_t i = 0; i < n; ++i) {
        auto e = fromNode(plist_array_get_item(node, i), depth + 1);
        if (!e) return std::nullopt;
        out.push_back(std::move(*e));
      }
      return Value(std::move(out));
    }
    case PLIST_DICT: {
      std::vector<Dictionary::Entry> out;
      out.reserve(plist_dict_get_size(node));
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      if (!it) return Value(Dictionary());
      std::optional<Value> result;
      bool ok = true;
      while (true) {
        char* key = nullptr;
        plist_t child = nullptr;
        plist_dict_next_item(node, it, &key, &child);
        if (!child) {
          std::free(key);
          break;
        }
        auto e = fromNode(child, depth + 1);
        if (!e || !key) {
          std::free(key);
          ok = false;
          break;
        }
        out.emplace_back(key, std::move(*e));
        std::free(key);
      }
      std::free(it);
      if (!ok) return std::nullopt;
      return Value(Dictionary::fromEntries(std::move(out)));
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<Value> decode(std::span<const std::uint8_t> bytes, Format* detected) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  const char* p = reinterpret_cast<const char*>(bytes.data());
  auto len = static_cast<std::uint32_t>(bytes.size());
  bool binary = plist_is_binary(p, len) != 0;
  if (binary ? !binaryNestingWithin(bytes, kMaxDepth) : !xmlNestingWithin(bytes, kMaxDepth + 2)) {
    return std::nullopt;
  }
  plist_t raw = nullptr;
  if (binary) {
    plist_from_bin(p, len, &raw);
  } else {
    plist_from_xml(p, len, &raw);
  }
  Node node(raw);
  if (!node) return std::nullopt;
  auto value = fromNode(node.get(), 0);
  if (value && detected) *detected = binary ? Format::Binary : Format::Xml;
  return value;
}

std::optional<Value> decode(std::string_view bytes, Format* detected) {
  return decode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
      detected);
}

std::optional<Data> encode(const Value& value, Format format) {
  Node node = toNode(value, format, 0);
  if (!node) return std::nullopt;
  // The library's output buffer, freed by the matching call.
  struct Output {
    Format format;
    char* bytes = nullptr;
    ~Output() {
      if (!bytes) return;
      if (format == Format::Binary) {
        plist_to_bin_free(bytes);
      } else {
        plist_to_xml_free(bytes);
      }
    }
  } out{format};
  std::uint32_t len = 0;
  if (format == Format::Binary) {
    plist_to_bin(node.get(), &out.bytes, &len);
  } else {
    plist_to_xml(node.get(), &out.bytes, &len);
  }
  if (!out.bytes) return std::nullopt;
  const auto* b = reinterpret_cast<const std::uint8_t*>(out.bytes);
  Data result;
  if (format == Format::Binary) {
    result.assign(b, b + len);
  } else {
    // XML readers turn a raw carriage return into a line feed; only text
    // holds one (the writer breaks lines with line feeds), so it is written
    // as a character reference.
    result.reserve(len);
    for (std::uint32_t i = 0; i < len; ++i) {
      if (b[i] == '\r') {
        static constexpr char kCr[] = "&#13;";
        result.insert(result.end(), kCr, kCr + 5);
      } else {
        result.push_back(b[i]);
      }
    }
  }
  return result;
}

std::optional<Value> read(const std::filesystem::path& path, Format* detected) {
  auto bytes = readWholeFile(path);
  if (!bytes) return std::nullopt;
  return decode(std::span<const std::uint8_t>(*bytes), detected);
}

bool write(const std::filesystem::path& path, const Value& value, Format format, std::optional<mode_t> mode,
           std::error_code* error) {
  auto bytes = encode(value, format);
  if (!bytes) {
    if (error) *error = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  return writeAtomically(path, std::span<const std::uint8_t>(*bytes), mode, error);
}

}  // namespace platform::plist
