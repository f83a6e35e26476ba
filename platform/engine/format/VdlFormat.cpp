/*
 * Writes and reads the threat-data formats: the text manifest, the binary signature file, the
 * container of sections, and the line-based lists. The binary encoders append little-endian fields
 * to a string, and the decoders take them back in the same order through a reader that remembers
 * an overrun, so a change to a record has to be made on both sides. Signatures parsed from a list
 * or decoded from records pass the same validity check before they are handed out. Helpers for
 * dates and version ranges turn these into text and back, and do the calendar arithmetic.
 */
#include "platform/engine/format/VdlFormat.h"

#include <zlib.h>

#include "platform/engine/format/HexSignature.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <limits>

namespace vdl {
namespace {

constexpr char kSignatureMagic[] = "QXVDB1\r\n";  // 8 bytes
constexpr char kContainerMagic[] = "QXVC1\r\n";   // 7 bytes and its terminator
// Both marks are used with this explicit length, because the container's includes a zero byte that
// a plain C-string conversion would drop.
constexpr size_t kMagicLength = 8;

void putU16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void putU32(std::string& out, uint32_t v) {
  // Shifting, rather than copying memory, gives the same order on any machine: 0x01020304 is
  // written as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void putU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Reads little-endian fields, failing once past the end.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  bool atEnd() const { return at_ == bytes_.size(); }
  uint64_t number(size_t width) {
    if (!take(width)) return 0;
    uint64_t v = 0;
    // take() has already moved the position, so the field starts at at_ - width. The cast to
    // uint8_t keeps bytes from 0x80 up from being sign-extended into the higher ones.
    for (size_t i = 0; i < width; ++i) v |= uint64_t(uint8_t(bytes_[at_ - width + i])) << (8 * i);
    return v;
  }
  // The result is a view into the input, so it is valid only as long as the input is.
  std::string_view bytes(size_t length) {
    if (!take(length)) return {};
    return bytes_.substr(at_ - length, length);
  }

 private:
  bool take(size_t n) {
    // The position never passes the size, so this subtraction cannot wrap, while at_ + n could for
    // a huge n. A failure sticks: later reads give 0 or nothing, which lets a caller read a whole
    // record and test ok() once.
    if (!ok_ || bytes_.size() - at_ < n) {
      ok_ = false;
      return false;
    }
    at_ += n;
    return true;
  }
  std::string_view bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

// Dropping the carriage return lets texts with CR LF line ends parse like those with LF.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

template <class T>
bool parseNumber(std::string_view text, T& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // A value too large for T, a leading "+" and trailing characters are all refused; a minus sign
  // is accepted when T is signed.
  return ec == std::errc() && end == text.data() + text.size();
}

// Empty parts are kept, so "a;;b" gives three and an empty text gives one. The result is therefore
// never empty, and callers may use the first part unchecked.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

// The lines are views into the text. A final line feed yields one more, empty line, which the
// callers skip.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::string_view line : split(text, '\n')) out.push_back(trim(line));
  return out;
}

// Returns false for use in a condition; functions that answer an optional write "fail(...),
// std::nullopt", where the comma passes on the second value.
bool fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> parsePattern(std::string_view text) {
  std::string out;
  // The length test keeps a lone quote from counting as both the opening and the closing one.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    text = text.substr(1, text.size() - 2);
    for (size_t i = 0; i < text.size(); ++i) {
      // The backslash itself is dropped and the next character taken as it is, so \" gives a
      // quote. A backslash at the very end has nothing to escape and is kept.
      if (text[i] == '\\' && i + 1 < text.size()) ++i;
      out.push_back(text[i]);
    }
    return out;
  }
  // Two digits make a byte: "4142" gives "AB". An empty text gives an empty pattern, which
  // validPattern() then refuses by its length.
  if (text.size() % 2 != 0) return std::nullopt;
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

// The flags decide what `pattern` holds, and so which rule applies: a digest in raw bytes, the
// text of a wildcard pattern, or plain bytes. Names need 1 to 126 bytes; a long name may be empty.
bool validPattern(const Signature& s) {
  if (s.name.empty() || s.name.size() >= 127 || s.longName.size() >= 127) return false;
  if (s.flags & kFileHash) {
    const size_t n = s.pattern.size();
    return n == 16 || n == 20 || n == 32;
  }
  // The length limits for plain bytes do not fit a pattern's text, so the full parser judges it,
  // anchor included.
  if (s.flags & kHexPattern) return parseHexSignature(s.pattern).has_value();
  return s.pattern.size() >= kMinPatternLength && s.pattern.size() <= kMaxPatternLength;
}

}  // namespace

std::optional<Date> parseDate(std::string_view text) {
  auto parts = split(text, '-');
  if (parts.size() != 3) return std::nullopt;
  Date d;
  // The number of digits is not fixed: "2024-1-5" is read, and formatDate() writes it as
  // 2024-01-05. A minus sign cannot get in, as it would split the text into a fourth part.
  if (!parseNumber(parts[0], d.year) || !parseNumber(parts[1], d.month) || !parseNumber(parts[2], d.day))
    return std::nullopt;
  if (d.year < 1970 || d.year > 9999 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31)
    return std::nullopt;
  return d;
}

std::string formatDate(const Date& date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  return text;
}

namespace {
// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long daysFromCivil(const Date& d) {
  // The year is counted from March, so that a leap day falls at its very end and shifts no month
  // after it. January and February belong to the year before.
  int y = d.year - (d.month <= 2 ? 1 : 0);
  // The calendar repeats every 400 years, which are 146097 days; the adjustment for negative years
  // makes the division round down.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned mp = static_cast<unsigned>(d.month + (d.month > 2 ? -3 : 9));
  // March is month 0 here, and (153 * mp + 2) / 5 is the number of days before a month: 0 for
  // March, 31 for April, 61 for May.
  const unsigned doy = (153 * mp + 2) / 5 + static_cast<unsigned>(d.day) - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The constant moves day 0 from 0000-03-01 to 1970-01-01. For that date era is 4 and doe is
  // 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<long>(doe) - 719468;
}
}  // namespace

Date today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // The date is that of the machine's local time zone. localtime_r fills the caller's own struct,
  // so threads do not share a buffer.
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

// Both dates become day numbers first, so leap days are counted: from 2024-02-28 to 2024-03-01 is
// 2.
long daysBetween(const Date& from, const Date& to) { return daysFromCivil(to) - daysFromCivil(from); }

int dayOfWeek(const Date& date) {
  long days = daysFromCivil(date);  // 1970-01-01 was a Thursday
  // The remainder is negative for days before 1970, and adding 11 makes it positive. Day 0 gives
  // 11 % 7 = 4, a Thursday, and day -1 gives 10 % 7 = 3, a Wednesday.
  return static_cast<int>(((days % 7) + 11) % 7);
}

std::optional<VersionRange> parseVersionRange(std::string_view text) {
  auto version = [](std::string_view v, uint32_t& out) {
    auto parts = split(v, '.');
    uint32_t major = 0, minor = 0;
    if (parts.size() != 2 || !parseNumber(parts[0], major) || !parseNumber(parts[1], minor) ||
        major > 0xFFFF || minor > 0xFFFF)
      return false;
    // Each half was held to 16 bits above, so the minor number cannot spill into the major one:
    // "2.5" becomes 131072 + 5 = 131077, and versions compare as plain integers.
    out = major << 16 | minor;
    return true;
  };
  auto parts = split(text, '-');
  VersionRange range;
  if (parts.size() != 2 || !version(parts[0], range.low) || !version(parts[1], range.high))
    return std::nullopt;
  return range;
}

std::string formatVersionRange(const VersionRange& r) {
  return std::to_string(r.low >> 16) + "." + std::to_string(r.low & 0xFFFF) + "-" +
         std::to_string(r.high >> 16) + "." + std::to_string(r.high & 0xFFFF);
}

size_t Manifest::mainIndex() const {
  for (size_t i = 0; i < files.size(); ++i)
    if (files[i].main) return i;
  return 0;
}

bool isPlainFileName(std::string_view name) {
  // Without a slash, and not being "." or "..", the name stays inside the folder it is joined to.
  // A zero byte would cut it short once it is passed on as a C string.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string writeManifest(const Manifest& m) {
  // parseManifest() compares the first line exactly, so the two texts must stay alike. The entries
  // after it may come in any order.
  std::string out = "QuarixVDL 1\n";
  out += "DataVersion " + m.dataVersion + "\n";
  out += "ReleaseDate " + formatDate(m.releaseDate) + "\n";
  out += "ThreatCount " + std::to_string(m.threatCount) + "\n";
  if (m.expires) out += "Expires " + formatDate(*m.expires) + "\n";
  for (const DataFile& f : m.files) {
    out += "File " + f.name + " type=" + std::to_string(f.type) + " date=" + formatDate(f.date) +
           " products=" + formatVersionRange(f.products) + (f.main ? " main" : "") + "\n";
  }
  return out;
}

// Reads the entries in one pass and notes which required ones were seen; what is missing shows
// only at the end. An entry or file field it does not know is an error, so adding one to
// writeManifest() needs a matching branch here.
std::optional<Manifest> parseManifest(std::string_view text, std::string* error) {
  auto all = lines(text);
  if (all.empty() || all[0] != "QuarixVDL 1") {
    fail(error, "not a manifest");
    return std::nullopt;
  }
  Manifest m;
  bool haveVersion = false, haveDate = false, haveCount = false;
  for (size_t i = 1; i < all.size(); ++i) {
    std::string_view line = all[i];
    if (line.empty() || line.front() == '#') continue;
    size_t blank = line.find(' ');
    std::string_view key = line.substr(0, blank);
    // A line without a blank is all key, and its value is empty.
    std::string_view value =
        blank == std::string_view::npos ? std::string_view() : trim(line.substr(blank + 1));
    if (key == "DataVersion") {
      m.dataVersion = std::string(value);
      // When an entry is repeated, the last one counts.
      haveVersion = !value.empty();
    } else if (key == "ReleaseDate") {
      auto d = parseDate(value);
      if (!d) return fail(error, "bad release date"), std::nullopt;
      m.releaseDate = *d;
      haveDate = true;
    } else if (key == "ThreatCount") {
      if (!parseNumber(value, m.threatCount)) return fail(error, "bad threat count"), std::nullopt;
      haveCount = true;
    } else if (key == "Expires") {
      auto d = parseDate(value);
      if (!d) return fail(error, "bad expiry date"), std::nullopt;
      m.expires = *d;
    } else if (key == "File") {
      // The first field is the file's name; the others are told apart by their prefix and may
      // stand in any order.
      auto fields = split(value, ' ');
      DataFile f;
      f.name = std::string(fields[0]);
      if (!isPlainFileName(f.name)) return fail(error, "bad file name"), std::nullopt;
      bool haveType = false, haveFileDate = false, haveProducts = false;
      for (size_t k = 1; k < fields.size(); ++k) {
        std::string_view field = fields[k];
        // Several blanks in a row give empty fields.
        if (field.empty()) continue;
        if (field == "main") {
          f.main = true;
        } else if (field.starts_with("type=")) {
          // A type that is no number, or is neither 0 nor 3, leaves haveType false, so the line is
          // refused below as incomplete. Bad dates and product ranges end the same way.
          haveType = parseNumber(field.substr(5), f.type) && (f.type == 0 || f.type == 3);
        } else if (field.starts_with("date=")) {
          auto d = parseDate(field.substr(5));
          if (d) f.date = *d;
          haveFileDate = d.has_value();
        } else if (field.starts_with("products=")) {
          auto r = parseVersionRange(field.substr(9));
          if (r) f.products = *r;
          haveProducts = r.has_value();
        } else {
          return fail(error, "unknown file field"), std::nullopt;
        }
      }
      if (!haveType || !haveFileDate || !haveProducts)
        return fail(error, "incomplete file line"), std::nullopt;
      m.files.push_back(std::move(f));
    } else {
      return fail(error, "unknown entry"), std::nullopt;
    }
  }
  // The expiry date is optional, so its absence is no error.
  if (!haveVersion || !haveDate || !haveCount || m.files.empty())
    return fail(error, "incomplete manifest"), std::nullopt;
  return m;
}

uint32_t checkValue(std::string_view bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib's length is 32-bit; feed large inputs in pieces.
  while (!bytes.empty()) {
    const size_t n = std::min<size_t>(bytes.size(), 1u << 30);
    // The running value is passed in again, so the pieces give the same CRC as a single call over
    // all the bytes.
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(n));
    bytes.remove_prefix(n);
  }
  return static_cast<uint32_t>(crc);
}

// Builds the body first, since the header in front of it holds the body's length and check value.
std::string encodeSignatures(const std::vector<Signature>& signatures) {
  std::string body;
  for (const Signature& s : signatures) {
    putU32(body, static_cast<uint32_t>(s.threatClass));
    putU32(body, static_cast<uint32_t>(s.subtype));
    putU32(body, s.flags);
    putU64(body, s.offset);
    // Lengths are stored before the bytes, so names and patterns may hold any byte, zero included.
    putU16(body, static_cast<uint16_t>(s.name.size()));
    body += s.name;
    putU16(body, static_cast<uint16_t>(s.longName.size()));
    body += s.longName;
    putU32(body, static_cast<uint32_t>(s.pattern.size()));
    body += s.pattern;
    // decodeSignatures() tests the same flag to know whether this field follows; it can, because
    // the flags come earlier in the record.
    if (s.flags & kHexPattern) putU64(body, s.shift);
  }
  std::string out(kSignatureMagic, kMagicLength);
  putU32(out, static_cast<uint32_t>(signatures.size()));
  putU32(out, static_cast<uint32_t>(body.size()));
  putU32(out, checkValue(body));
  return out + body;
}

// Checks the file from the outside in: mark, length, check value, then each record. Nothing is
// returned unless all of it fits.
std::optional<std::vector<Signature>> decodeSignatures(std::string_view bytes, DecodeError* error) {
  auto failWith = [&](DecodeError e) {
    if (error) *error = e;
    return std::nullopt;
  };
  if (error) *error = DecodeError::kNone;
  Reader header(bytes);
  if (header.bytes(kMagicLength) != std::string_view(kSignatureMagic, kMagicLength))
    return failWith(DecodeError::kFormat);
  const uint32_t count = static_cast<uint32_t>(header.number(4));
  const uint32_t length = static_cast<uint32_t>(header.number(4));
  const uint32_t check = static_cast<uint32_t>(header.number(4));
  std::string_view body = header.bytes(length);
  // A file cut short, or one with bytes after the body, is reported like a damaged one, and the
  // CRC is not computed for it.
  if (!header.ok() || !header.atEnd()) return failWith(DecodeError::kCheckValue);
  if (checkValue(body) != check) return failWith(DecodeError::kCheckValue);
  Reader r(body);
  std::vector<Signature> out;
  // A record takes at least 26 bytes: the count cannot ask for more than the body holds.
  out.reserve(std::min<size_t>(count, body.size() / 26));
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    Signature s;
    s.threatClass = static_cast<int32_t>(r.number(4));
    s.subtype = static_cast<int32_t>(r.number(4));
    s.flags = static_cast<uint32_t>(r.number(4));
    s.offset = r.number(8);
    // The inner call runs first and reads the length, which then says how many bytes to take.
    s.name = std::string(r.bytes(r.number(2)));
    s.longName = std::string(r.bytes(r.number(2)));
    s.pattern = std::string(r.bytes(r.number(4)));
    if (s.flags & kHexPattern) s.shift = r.number(8);
    // After an overrun the fields are zero or empty and not worth judging; the loop then stops and
    // the test below it refuses the whole file.
    if (r.ok() && !validPattern(s)) return failWith(DecodeError::kFormat);
    out.push_back(std::move(s));
  }
  // Bytes left over mean that the count and the records disagree, which is refused like an
  // overrun.
  if (!r.ok() || !r.atEnd()) return failWith(DecodeError::kFormat);
  return out;
}

// Each section carries its own check value, and the header has none.
std::string encodeContainer(const std::vector<Section>& sections) {
  std::string out(kContainerMagic, kMagicLength);
  putU32(out, static_cast<uint32_t>(sections.size()));
  for (const Section& s : sections) {
    putU16(out, static_cast<uint16_t>(s.name.size()));
    out += s.name;
    putU32(out, static_cast<uint32_t>(s.bytes.size()));
    putU32(out, checkValue(s.bytes));
    out += s.bytes;
  }
  return out;
}

std::optional<std::vector<Section>> decodeContainer(std::string_view bytes, DecodeError* error) {
  auto failWith = [&](DecodeError e) {
    if (error) *error = e;
    return std::nullopt;
  };
  if (error) *error = DecodeError::kNone;
  Reader r(bytes);
  if (r.bytes(kMagicLength) != std::string_view(kContainerMagic, kMagicLength))
    return failWith(DecodeError::kFormat);
  const uint32_t count = static_cast<uint32_t>(r.number(4));
  std::vector<Section> out;
  // The count comes from the file and nothing is reserved for it: one that is too high just ends
  // the loop at the first overrun.
  for (uint32_t i = 0; i < count && r.ok(); ++i) {
    Section s;
    s.name = std::string(r.bytes(r.number(2)));
    const uint32_t length = static_cast<uint32_t>(r.number(4));
    const uint32_t check = static_cast<uint32_t>(r.number(4));
    s.bytes = std::string(r.bytes(length));
    // A section that runs past the end is left to the format error below; only complete bytes are
    // compared with their check value.
    if (r.ok() && checkValue(s.bytes) != check) return failWith(DecodeError::kCheckValue);
    out.push_back(std::move(s));
  }
  if (!r.ok() || !r.atEnd()) return failWith(DecodeError::kFormat);
  return out;
}

std::string encodeArchiveInfo(const std::vector<ArchiveType>& types) {
  std::string out;
  for (const ArchiveType& t : types) out += t.type + " " + t.optionName + "\n";
  return out;
}

// Lines that do not fit are passed over, where parseManifest() would refuse the text, so one bad
// entry does not cost the others.
std::vector<ArchiveType> decodeArchiveInfo(std::string_view text) {
  std::vector<ArchiveType> out;
  for (std::string_view line : lines(text)) {
    if (line.empty() || line.front() == '#') continue;
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    // All that follows the first blank is the option name, inner blanks included; only its ends
    // are trimmed.
    std::string_view option = trim(line.substr(blank + 1));
    if (option.empty() || option.size() > 31) continue;
    out.push_back({std::string(line.substr(0, blank)), std::string(option)});
  }
  return out;
}

std::optional<std::vector<Signature>> parseSignatureList(std::string_view text, std::string* error) {
  std::vector<Signature> out;
  size_t number = 0;
  for (std::string_view line : lines(text)) {
    // Skipped lines are counted too, so the number in an error message is the line's place in the
    // text.
    ++number;
    if (line.empty() || line.front() == '#') continue;
    auto where = [&](const char* what) { return "line " + std::to_string(number) + ": " + what; };
    auto fields = split(line, ';');
    // Name, class, subtype, offset and pattern are required; a line with flags but no long name
    // leaves the sixth field empty.
    if (fields.size() < 5 || fields.size() > 7)
      return fail(error, where("expected 5 to 7 fields")), std::nullopt;
    Signature s;
    s.name = std::string(trim(fields[0]));
    if (!parseNumber(trim(fields[1]), s.threatClass)) return fail(error, where("bad class")), std::nullopt;
    if (!parseNumber(trim(fields[2]), s.subtype)) return fail(error, where("bad subtype")), std::nullopt;
    std::string_view offset = trim(fields[3]);
    // With "*" the offset stays 0 and kAnchored stays unset; the flag alone tells "anywhere" from
    // "at offset 0".
    if (offset != "*") {
      if (!parseNumber(offset, s.offset)) return fail(error, where("bad offset")), std::nullopt;
      s.flags |= kAnchored;
    }
    auto pattern = parsePattern(trim(fields[4]));
    if (!pattern) return fail(error, where("bad pattern")), std::nullopt;
    s.pattern = std::move(*pattern);
    if (fields.size() > 5) s.longName = std::string(trim(fields[5]));
    if (fields.size() > 6) {
      // In a line such as Test;1;0;0;"ABCD";;whole the flags become kAnchored | kWholeContent = 9.
      // Empty items are ignored, so "url," is accepted.
      for (std::string_view flag : split(trim(fields[6]), ',')) {
        flag = trim(flag);
        if (flag == "disinfect") {
          s.flags |= kDisinfect;
        } else if (flag == "url") {
          s.flags |= kUrlMarker;
        } else if (flag == "whole") {
          s.flags |= kWholeContent;
        } else if (!flag.empty()) {
          return fail(error, where("unknown flag")), std::nullopt;
        }
      }
    }
    // An offset of "*" fails here as well, since it leaves kAnchored unset.
    if ((s.flags & kWholeContent) && (!(s.flags & kAnchored) || s.offset != 0))
      return fail(error, where("a whole-content pattern starts at offset 0")), std::nullopt;
    // Neither kHexPattern nor kFileHash can be set from a list, so the pattern is judged here as
    // plain bytes, 4 to 4096 of them.
    if (!validPattern(s))
      return fail(error, where("name, long name or pattern length out of range")), std::nullopt;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace vdl
