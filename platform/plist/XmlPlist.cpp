/*
 * Converts a Value tree to an XML property list and back. Writing is one recursive walk that
 * appends to a single string; a value XML cannot hold makes every level return false, and the
 * partial text is dropped. Reading is driven by expat callbacks: an opening tag is checked against
 * its parent and pushed on a stack, text gathers in one buffer, and a closing tag pops the frame
 * and hands its finished value to the parent. The first refusal sets a flag that the later
 * callbacks test, so no partial result is returned.
 */
#include "platform/plist/XmlPlist.h"

#include <expat.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codec/Base64.h"
#include "platform/codec/Utf8.h"
#include "platform/plist/Limits.h"
#include "platform/plist/UtcDate.h"

namespace platform::plist {

namespace {

// ---- writing ----

constexpr std::string_view kPrologue =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
constexpr std::string_view kEpilogue = "</plist>\n";
// A multiple of 4, so line breaks fall between base64 groups: a full line is 17 groups, or 51
// bytes.
constexpr std::size_t kBase64Line = 68;

// Good for one write: out_ is not cleared, and after a refusal it holds half a document.
class Writer {
 public:
  std::optional<Data> write(const Value& root) {
    out_.append(kPrologue);
    if (!value(root, 0)) return std::nullopt;
    out_.append(kEpilogue);
    return Data(out_.begin(), out_.end());
  }

 private:
  void indent(std::size_t depth) { out_.append(depth, '\t'); }

  // Text as XML can hold it: malformed UTF-8 and characters XML cannot
  // carry become U+FFFD; markup characters are escaped; a carriage return
  // is a character reference, as readers turn a raw one into a line feed.
  void escaped(std::string_view s) {
    // No step in the loop header, as an ASCII byte advances by 1 and a longer sequence by its
    // decoded length.
    for (std::size_t i = 0; i < s.size();) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c < 0x80) {
        switch (c) {
          case '&':
            out_.append("&amp;");
            break;
          case '<':
            out_.append("&lt;");
            break;
          case '>':
            out_.append("&gt;");
            break;
          case '\r':
            out_.append("&#13;");
            break;
          case '\t':
          case '\n':
            out_ += static_cast<char>(c);
            break;
          default:
            if (c < 0x20)
              out_.append(kReplacementUtf8);
            else
              out_ += static_cast<char>(c);
        }
        ++i;
        continue;
      }
      // The length is used for malformed input too, so it must be at least 1 there or the loop
      // would not end.
      const Utf8Sequence sequence = decodeUtf8(s, i);
      if (sequence.status != Utf8Status::ok || sequence.codePoint == 0xFFFE || sequence.codePoint == 0xFFFF)
        out_.append(kReplacementUtf8);
      else
        out_.append(s.substr(i, sequence.length));
      i += sequence.length;
    }
  }

  // The text goes out unescaped, so pass only text without markup characters, such as digits.
  // Strings and keys go through escaped() instead.
  void element(std::string_view name, std::string_view text, std::size_t depth) {
    indent(depth);
    out_ += '<';
    out_.append(name);
    out_ += '>';
    out_.append(text);
    out_.append("</");
    out_.append(name);
    out_.append(">\n");
  }

  template <class T>
  void number(std::string_view name, T n, std::size_t depth) {
    // Ample for to_chars: a 64-bit integer takes at most 20 characters and the shortest form of a
    // double at most 24, so the error code is not looked at.
    char buffer[64];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, n);
    element(name, std::string_view(buffer, static_cast<std::size_t>(r.ptr - buffer)), depth);
  }

  void real(double d, std::size_t depth) {
    // Handled before number() so that the spelling is fixed here. realOf() reads all three back,
    // dropping the plus sign first.
    if (std::isnan(d)) return element("real", "nan", depth);
    if (std::isinf(d)) return element("real", d > 0 ? "+infinity" : "-infinity", depth);
    number("real", d, depth);
  }

  bool date(double seconds, std::size_t depth) {
    // Must precede the cast below: converting a double that does not fit the integer type is
    // undefined. Floor turns -0.5 into -1, where a plain cast would give 0, a later moment.
    if (!isWithinDateRange(seconds)) return false;
    // Whole seconds: the moment's second, also before the reference date.
    const UtcFields f = utcFields(static_cast<std::int64_t>(std::floor(seconds)));
    char text[32];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(f.year),
                  f.month, f.day, f.hour, f.minute, f.second);
    element("date", text, depth);
    return true;
  }

  void data(const Data& d, std::size_t depth) {
    indent(depth);
    out_.append("<data>\n");
    const std::string text = base64Encode(d);
    // append() stops at the end of the text, so 100 characters give lines of 68 and 32.
    for (std::size_t i = 0; i < text.size(); i += kBase64Line) {
      indent(depth);
      out_.append(text, i, kBase64Line);
      out_ += '\n';
    }
    indent(depth);
    out_.append("</data>\n");
  }

  // Writes v and all below it; depth is 0 for the root and sets both the tabs and the nesting
  // limit. False means the whole document is refused, whatever has been appended by then. The
  // pointers from the as...() calls are dereferenced unchecked because the kind has just been
  // matched.
  bool value(const Value& v, std::size_t depth) {
    switch (v.kind()) {
      case Value::Kind::Null:
      case Value::Kind::Uid:
        return false;  // UIDs belong to binary lists (keyed archives)
      case Value::Kind::Bool:
        indent(depth);
        out_.append(*v.asBool() ? "<true/>\n" : "<false/>\n");
        return true;
      case Value::Kind::Integer:
        number("integer", *v.asInteger(), depth);
        return true;
      case Value::Kind::Unsigned:
        number("integer", *v.asUnsigned(), depth);
        return true;
      case Value::Kind::Real:
        real(*v.asReal(), depth);
        return true;
      case Value::Kind::Date:
        return date(v.asDate()->secondsSinceReferenceDate, depth);
      case Value::Kind::Data:
        data(*v.asData(), depth);
        return true;
      case Value::Kind::String:
        indent(depth);
        out_.append("<string>");
        escaped(*v.asString());
        out_.append("</string>\n");
        return true;
      case Value::Kind::Array: {
        const Array& a = *v.asArray();
        indent(depth);
        if (a.empty()) {
          out_.append("<array/>\n");
          return true;
        }
        // Tested after the empty case, so an empty container may sit at kMaxDepth itself, while
        // one with members there is refused. This also bounds the recursion, and Reader::start()
        // applies the same limit.
        if (depth + 1 > kMaxDepth) return false;
        out_.append("<array>\n");
        for (const Value& e : a)
          if (!value(e, depth + 1)) return false;
        indent(depth);
        out_.append("</array>\n");
        return true;
      }
      case Value::Kind::Dictionary: {
        const Dictionary& d = *v.asDictionary();
        indent(depth);
        if (d.empty()) {
          out_.append("<dict/>\n");
          return true;
        }
        if (depth + 1 > kMaxDepth) return false;
        out_.append("<dict>\n");
        // Two keys that differ only in replaced characters come out equal, and both pairs are
        // written.
        for (const auto& [key, e] : d) {
          indent(depth + 1);
          out_.append("<key>");
          escaped(key);
          out_.append("</key>\n");
          if (!value(e, depth + 1)) return false;
        }
        indent(depth);
        out_.append("</dict>\n");
        return true;
      }
    }
    return false;
  }

  std::string out_;
};

// ---- reading ----

std::string_view trimmed(std::string_view s) {
  // The four XML white-space characters, whatever the locale; a no-break space is not blank.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool isBlank(std::string_view s) { return trimmed(s).empty(); }

// Decimal (or "0x" hexadecimal) text of the signed or unsigned 64-bit range;
// anything beyond is refused, never clamped.
std::optional<Value> integerOf(std::string_view text) {
  std::string_view s = trimmed(text);
  bool negative = false;
  // The sign is taken off by hand because the number is read as unsigned. from_chars accepts no
  // sign there, so "--5" and "+-5" are refused.
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // Needs a digit after the prefix: a bare "0x" stays decimal, stops at the "x" and is refused.
  // "-0x10" gives -16.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  // The error code catches values above 64 bits, the pointer trailing characters as in "12abc".
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  if (!negative) {
    // Signed whenever it fits, so an Unsigned 5 written as "5" reads back as Integer;
    // 9223372036854775808 is the first to become Unsigned.
    if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return Value(static_cast<std::int64_t>(magnitude));
    return Value(magnitude);
  }
  // 2^63 itself is allowed, being the magnitude of the lowest int64. Subtracting from 0 in
  // unsigned arithmetic avoids signed overflow: 5 becomes 2^64 - 5, which converts to -5.
  if (magnitude > (std::uint64_t(1) << 63)) return std::nullopt;
  return Value(static_cast<std::int64_t>(0 - magnitude));
}

// Decimal text of a double, "nan", "inf" or "infinity" with a sign. Text
// beyond the range of a double is refused (no writer produces it).
std::optional<Value> realOf(std::string_view text) {
  std::string_view s = trimmed(text);
  // from_chars takes no leading plus, so one is dropped here.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  double d = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), d);
  // All of the text must be used: "1.5x" is refused, and so is "0x10", as hexadecimal is read for
  // integers only.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return Value(d);
}

// "YYYY[-MM[-DD[THH[:MM[:SS]]]]]Z", years 1-9999.
std::optional<Value> dateOf(std::string_view text) {
  std::string_view s = trimmed(text);
  if (s.empty() || s.back() != 'Z') return std::nullopt;
  s.remove_suffix(1);
  // Takes exactly n digits off the front of s, or leaves s as it was and returns false.
  auto digits = [&](std::size_t n, unsigned& out) {
    if (s.size() < n) return false;
    out = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + static_cast<unsigned>(s[i] - '0');
    }
    s.remove_prefix(n);
    return true;
  };
  UtcFields f;
  unsigned year = 0;
  if (!digits(4, year) || year == 0) return std::nullopt;
  f.year = year;
  const char separators[] = {'-', '-', 'T', ':', ':'};
  unsigned* fields[] = {&f.month, &f.day, &f.hour, &f.minute, &f.second};
  // Stops early where the text ends, and the remaining fields keep their initial values.
  // "2024-02Z" reads the year, then "-02", and is done; "2024-2Z" fails for want of a second
  // digit.
  for (std::size_t k = 0; k < 5 && !s.empty(); ++k) {
    if (s.front() != separators[k]) return std::nullopt;
    s.remove_prefix(1);
    if (!digits(2, *fields[k])) return std::nullopt;
  }
  // Anything after the seconds, such as a fraction, is refused.
  if (!s.empty()) return std::nullopt;
  // The month is tested before daysInMonth() is called with it. "2023-02-29Z" fails on the day,
  // "2024-02-29Z" passes.
  if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > daysInMonth(f.year, f.month) || f.hour > 23 ||
      f.minute > 59 || f.second > 59)
    return std::nullopt;
  return Value(Date{static_cast<double>(secondsSinceReferenceDate(f))});
}

// Reads one document, since neither the parser nor the flags are reset.
class Reader {
 public:
  Reader() : parser_(XML_ParserCreate(nullptr)) {}

  std::optional<Value> read(std::span<const std::uint8_t> bytes) {
    // XML_ParserCreate returns null when memory runs out.
    if (!parser_) return std::nullopt;
    XML_SetUserData(parser_.get(), this);
    XML_SetElementHandler(parser_.get(), &Reader::onStart, &Reader::onEnd);
    XML_SetCharacterDataHandler(parser_.get(), &Reader::onText);
    XML_SetEntityDeclHandler(parser_.get(), &Reader::onEntityDeclaration);
    const char* p = reinterpret_cast<const char*>(bytes.data());
    std::size_t left = bytes.size();
    do {
      // expat takes the length as an int, so larger input goes in pieces. The last call must say
      // it is final, or a document cut short would not be reported.
      const int chunk = static_cast<int>(std::min<std::size_t>(left, INT_MAX / 2));
      left -= static_cast<std::size_t>(chunk);
      if (XML_Parse(parser_.get(), p, chunk, left == 0) != XML_STATUS_OK || failed_) return std::nullopt;
      p += chunk;
    } while (left > 0);
    if (!done_ || !result_) return std::nullopt;
    return std::move(result_);
  }

 private:
  enum class Kind { Plist, Array, Dict, Key, String, Integer, Real, Date, Data, True, False };
  // One open element. Arrays fill items and dictionaries fill entries as their children close.
  struct Frame {
    explicit Frame(Kind k) : kind(k) {}
    Kind kind;
    Array items;
    std::vector<Dictionary::Entry> entries;
    std::optional<std::string> key;  // of a dictionary, waiting for its value
    bool hasValue = false;           // of the plist element
  };

  struct ParserFree {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
  };

  static std::optional<Kind> kindOf(const char* name) {
    // Names match exactly, case included; an unknown one refuses the document.
    static constexpr std::pair<std::string_view, Kind> kNames[] = {
        {"plist", Kind::Plist},   {"array", Kind::Array},     {"dict", Kind::Dict},  {"key", Kind::Key},
        {"string", Kind::String}, {"integer", Kind::Integer}, {"real", Kind::Real},  {"date", Kind::Date},
        {"data", Kind::Data},     {"true", Kind::True},       {"false", Kind::False}};
    for (const auto& [n, k] : kNames)
      if (n == name) return k;
    return std::nullopt;
  }

  static bool isContainer(Kind k) { return k == Kind::Plist || k == Kind::Array || k == Kind::Dict; }

  void fail() {
    // expat may still deliver a callback after being stopped, such as the end of an empty element,
    // so start(), text() and end() test this flag first.
    failed_ = true;
    XML_StopParser(parser_.get(), XML_FALSE);
  }

  static void XMLCALL onEntityDeclaration(void* self, const XML_Char*, int, const XML_Char*, int,
                                          const XML_Char*, const XML_Char*, const XML_Char*,
                                          const XML_Char*) {
    // Property lists declare no entities; expanding them only serves attacks.
    static_cast<Reader*>(self)->fail();
  }

  static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char**) {
    static_cast<Reader*>(self)->start(name);
  }
  static void XMLCALL onEnd(void* self, const XML_Char*) { static_cast<Reader*>(self)->end(); }
  static void XMLCALL onText(void* self, const XML_Char* s, int n) {
    static_cast<Reader*>(self)->text(std::string_view(s, static_cast<std::size_t>(n)));
  }

  // Depth of the values inside the container on top (the plist element adds none).
  std::size_t valueDepth() const { return stack_.size() - (stack_.front().kind == Kind::Plist ? 1 : 0); }

  void start(const char* name) {
    if (failed_) return;
    const auto kind = kindOf(name);
    if (!kind || done_) return fail();
    // The root may be a plist element or a bare value such as a lone string element.
    if (stack_.empty()) {
      if (*kind == Kind::Key) return fail();  // a key belongs to a dictionary
      stack_.push_back(Frame{*kind});
      text_.clear();
      return;
    }
    Frame& parent = stack_.back();
    // Only containers take child elements, and a plist element cannot be nested.
    if (!isContainer(parent.kind) || *kind == Kind::Plist) return fail();
    // Keys and values must alternate. The two sides are equal in the bad cases: a key while
    // another waits (true, true), or a value with no key (false, false).
    if (parent.kind == Kind::Dict && (*kind == Kind::Key) == parent.key.has_value()) return fail();
    if (parent.kind != Kind::Dict && *kind == Kind::Key) return fail();
    if (parent.kind == Kind::Plist && parent.hasValue) return fail();
    // Runs before the push, so valueDepth() is the depth of the new element. Keys are not values
    // and are exempt.
    if (*kind != Kind::Key && valueDepth() > kMaxDepth) return fail();
    // May move the frames in memory; parent must not be used after this.
    stack_.push_back(Frame{*kind});
    text_.clear();
  }

  void text(std::string_view s) {
    if (failed_ || stack_.empty()) return;
    if (isContainer(stack_.back().kind)) {
      // Only the white space between elements is allowed here.
      if (!isBlank(s)) fail();
      return;
    }
    // expat may split one text into several calls, for instance around "&amp;", so it is parsed
    // only when the element ends.
    text_.append(s);
  }

  std::optional<Value> leaf(Kind kind) {
    switch (kind) {
      case Kind::String:
        // Kept with its blanks, unlike numbers and dates, which are trimmed.
        return Value(std::move(text_));
      case Kind::Integer:
        return integerOf(text_);
      case Kind::Real:
        return realOf(text_);
      case Kind::Date:
        return dateOf(text_);
      case Kind::Data:
        // Lines, indentation and padding as any writer puts them.
        return Value(base64DecodeLenient(text_));
      case Kind::True:
      case Kind::False:
        if (!isBlank(text_)) return std::nullopt;
        return Value(kind == Kind::True);
      default:
        return std::nullopt;
    }
  }

  void end() {
    // Needed before the stack is touched: a refused start pushed no frame, so its end would pop
    // another element's frame or an empty stack.
    if (failed_) return;
    // Popped first, so that stack_.back() below is the parent.
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    std::optional<Value> v;
    switch (frame.kind) {
      case Kind::Plist:
        if (!frame.hasValue) return fail();
        done_ = true;
        return;
      case Kind::Key:
        // The parent exists and is a dictionary, as start() lets keys in nowhere else.
        stack_.back().key = std::move(text_);
        text_.clear();
        return;
      case Kind::Array:
        v = Value(std::move(frame.items));
        break;
      case Kind::Dict:
        // A key was still waiting for its value.
        if (frame.key) return fail();
        v = Value(Dictionary::fromEntries(std::move(frame.entries)));
        break;
      default:
        v = leaf(frame.kind);
        text_.clear();
        if (!v) return fail();
    }
    // A bare root without a plist element: its value is the result.
    if (stack_.empty()) {
      result_ = std::move(v);
      done_ = true;
      return;
    }
    Frame& parent = stack_.back();
    if (parent.kind == Kind::Dict) {
      // The key is present because start() admits a value only after one. Resetting it lets the
      // next key in.
      parent.entries.emplace_back(std::move(*parent.key), std::move(*v));
      parent.key.reset();
    } else if (parent.kind == Kind::Array) {
      parent.items.push_back(std::move(*v));
    } else {
      // The value waits in result_ until the plist element closes and sets done_.
      result_ = std::move(v);
      parent.hasValue = true;
    }
  }

  std::unique_ptr<XML_ParserStruct, ParserFree> parser_;
  std::vector<Frame> stack_;
  // One buffer is enough, because elements that collect text have no children.
  std::string text_;
  std::optional<Value> result_;
  bool failed_ = false;
  bool done_ = false;
};

}  // namespace

std::optional<Data> encodeXml(const Value& value) { return Writer().write(value); }

std::optional<Value> decodeXml(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  return Reader().read(bytes);
}

}  // namespace platform::plist
