/*
 * Turns the text of public signature lists into vdl::Signature records, one line at a time. The
 * file name's extension picks the format; readPublicList then splits each line at its colons and
 * hands the fields to readHash or readBody. Those answer null or the reason for a refusal, and
 * readBody can set a separate skip reason, so that each line ends up compiled, refused or skipped
 * in the CompileReport. Lists of other types are only counted by skipUnknownList, and describe
 * turns the report into printable lines.
 */
#include "platform/engine/compiler/PublicFormats.h"

#include <charconv>
#include <filesystem>

#include "platform/engine/format/HexSignature.h"

namespace vdlc {
namespace {

// Lines of a type the engine has no matcher for, by extension.
struct KnownType {
  const char* extension;
  const char* what;
};
constexpr KnownType kUnknownTypes[] = {
    {".ldb", "logical signatures"},
    {".ldu", "logical signatures"},
    {".cbc", "bytecode"},
    {".mdb", "PE-section hashes"},
    {".mdu", "PE-section hashes"},
    {".msb", "PE-section hashes"},
    {".msu", "PE-section hashes"},
    {".imp", "import-table hashes"},
    {".idb", "icon signatures"},
    {".cdb", "container metadata signatures"},
    {".crb", "certificate rules"},
    {".fp", "false-positive hashes"},
    {".sfp", "false-positive hashes"},
    {".ign", "ignore lists"},
    {".ign2", "ignore lists"},
    {".pdb", "phishing domains"},
    {".gdb", "phishing domains"},
    {".wdb", "phishing allow lists"},
    {".ftm", "file-type magic"},
    {".hdu", "PUA hashes"},
    {".hsu", "PUA hashes"},
    {".ndu", "PUA body patterns"},
    {".yar", "YARA rules"},
    {".yara", "YARA rules"},
    {".pwdb", "archive passwords"},
    {".zmd", "archive metadata signatures"},
    {".rmd", "archive metadata signatures"},
};
// Files of a container that hold no signatures.
constexpr const char* kNoSignatureTypes[] = {".info", ".cfg", ".txt", ""};

std::string extensionOf(std::string_view fileName) {
  std::string ext = std::filesystem::path(fileName).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Keeps empty parts, so that positions stay fixed: "a::b" gives "a", "" and "b", and empty text
// gives one empty part. The parts are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

bool number(std::string_view text, uint64_t& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // Needs the whole field to be digits: "12x" stops early and is refused, as are a sign and a
  // value beyond 64 bits. `out` may have been changed even then.
  return ec == std::errc() && end == text.data() + text.size();
}

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two digits make a byte, the high half first: "4f" becomes 0x4f. Empty text passes with no bytes,
// so the caller has to check the length.
bool digestBytes(std::string_view hex, std::string& out) {
  if (hex.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int h = nibble(hex[i]), l = nibble(hex[i + 1]);
    if (h < 0 || l < 0) return false;
    out.push_back(static_cast<char>(h << 4 | l));
  }
  return true;
}

// Each line of the text without its end, numbered from 1; blank lines and
// comments are left out.
template <class OnLine>
void forEachLine(std::string_view text, OnLine&& onLine) {
  size_t number = 0;
  for (std::string_view line : split(text, '\n')) {
    // Counted before the blank and comment lines are dropped, so that the number matches the line
    // in the file.
    ++number;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    onLine(number, line);
  }
}

bool validName(std::string_view name) { return !name.empty() && name.size() < 127; }

// Optional functionality levels: numbers, the lowest first.
const char* checkLevels(const std::vector<std::string_view>& fields, size_t first) {
  // The levels only decide whether the line is well formed; they are not kept in the signature.
  // Their order is checked just when both are given, so an empty lowest level goes with any
  // highest one.
  uint64_t low = 0, high = 0;
  if (fields.size() > first && !fields[first].empty() && !number(fields[first], low))
    return "bad functionality level";
  if (fields.size() > first + 1 && !fields[first + 1].empty()) {
    if (!number(fields[first + 1], high)) return "bad functionality level";
    if (fields.size() > first && !fields[first].empty() && high < low)
      return "functionality levels out of order";
  }
  return nullptr;
}

const char* readHash(SourceFormat format, const std::vector<std::string_view>& f, vdl::Signature& s) {
  if (f.size() < 3 || f.size() > 4) return "expected hash:size:name[:flevel]";
  if (!digestBytes(f[0], s.pattern)) return "bad hash";
  const size_t n = s.pattern.size();
  // The length in bytes tells the algorithm: 16 is MD5, 20 SHA-1 and 32 SHA-256. A digest of the
  // other list's kind is refused, even when its hexadecimal text is valid.
  if (format == SourceFormat::kHdb ? n != 16 : n != 20 && n != 32)
    return format == SourceFormat::kHdb ? "not an MD5 hash" : "not a SHA-1 or SHA-256 hash";
  s.flags = vdl::kFileHash;
  if (f[1] == "*") {
    if (format == SourceFormat::kHdb) return "size \"*\" only in .hsb";
    // A file hash's size is carried in the offset field; with "*" that field is not written and
    // this flag says so.
    s.flags |= vdl::kAnySize;
  } else if (!number(f[1], s.offset)) {
    return "bad size";
  }
  s.name = std::string(f[2]);
  if (!validName(s.name)) return "bad name";
  return checkLevels(f, 3);
}

// Reads the offset field of a body pattern; null when placed, else why not
// (`skip`: the engine cannot place it, rather than a malformed field).
const char* readOffset(std::string_view field, vdl::Signature& s, bool& skip) {
  if (field == "*") return nullptr;
  std::string_view at = field;
  const size_t comma = field.find(',');
  if (comma != std::string_view::npos) {
    // "10,5" gives offset 10 and shift 5; "EOF-20" gives offset 20 with kFromEnd.
    at = field.substr(0, comma);
    if (!number(field.substr(comma + 1), s.shift)) return "bad offset shift";
  }
  s.flags |= vdl::kAnchored;
  if (at.starts_with("EOF-")) {
    s.flags |= vdl::kFromEnd;
    at.remove_prefix(4);
  } else if (at.starts_with("EP") || at.starts_with("S") || at.starts_with("VI")) {
    // Entry point, sections, version information: an executable's own places.
    skip = true;
    return "offset relative to an executable's layout";
  }
  if (!number(at, s.offset)) return "bad offset";
  return nullptr;
}

// `hexError` holds the pattern's own reason when that is answered.
const char* readBody(const std::vector<std::string_view>& f, vdl::Signature& s, std::string& skipReason,
                     std::string& hexError) {
  if (f.size() < 4 || f.size() > 6) return "expected name:target:offset:hexsig[:min_flevel[:max_flevel]]";
  s.name = std::string(f[0]);
  if (!validName(s.name)) return "bad name";
  uint64_t target = 0;
  if (!number(f[1], target)) return "bad target";
  if (const char* level = checkLevels(f, 4)) return level;
  bool skip = false;
  if (const char* why = readOffset(f[2], s, skip)) {
    // Only a malformed field is a refusal. An offset the engine cannot place gives a skip reason
    // and a null answer, and the hexadecimal text is then not read.
    if (!skip) return why;
    skipReason = why;
    return nullptr;
  }
  // Parsed here only to validate it: the result is dropped and the text itself is stored below. It
  // comes before the target test, so a malformed pattern is refused even for a target that would
  // be skipped. The answer points into `hexError`, which the caller must keep alive.
  if (!vdl::parseHexSignature(f[3], &hexError)) return hexError.c_str();
  // Other targets need the file's type, which the engine does not tell.
  if (target != 0) {
    skipReason = "target " + std::to_string(target) + " (a file type the engine does not know)";
    return nullptr;
  }
  s.pattern = std::string(f[3]);
  s.flags |= vdl::kHexPattern;
  return nullptr;
}

}  // namespace

SourceFormat formatOfName(std::string_view fileName) {
  const std::string ext = extensionOf(fileName);
  if (ext == ".hdb") return SourceFormat::kHdb;
  if (ext == ".hsb") return SourceFormat::kHsb;
  if (ext == ".ndb") return SourceFormat::kNdb;
  if (ext == ".cvd" || ext == ".cld") return SourceFormat::kContainer;
  for (const KnownType& t : kUnknownTypes)
    if (ext == t.extension) return SourceFormat::kUnknownType;
  // A name without a known extension counts as one of our lists, so a further public type needs an
  // entry in kUnknownTypes to be skipped instead.
  return SourceFormat::kOurs;
}

bool holdsNoSignatures(std::string_view fileName) {
  const std::string ext = extensionOf(fileName);
  for (const char* e : kNoSignatureTypes)
    if (ext == e) return true;
  return false;
}

void readPublicList(SourceFormat format, const std::string& fileName, std::string_view text,
                    std::vector<vdl::Signature>& out, CompileReport& report) {
  // Indexing creates the entry, so a file with nothing compiled is still reported with 0. The
  // reference stays valid while the map grows.
  size_t& compiled = report.compiled[fileName];
  forEachLine(text, [&](size_t line, std::string_view content) {
    const auto fields = split(content, ':');
    vdl::Signature s;
    s.threatClass = 1;
    std::string skipReason, hexError;
    const char* why = format == SourceFormat::kNdb ? readBody(fields, s, skipReason, hexError)
                                                   : readHash(format, fields, s);
    if (why) {
      report.refused.push_back({fileName, line, why});
    } else if (!skipReason.empty()) {
      ++report.skipped[skipReason];
    } else {
      out.push_back(std::move(s));
      ++compiled;
    }
  });
}

void skipUnknownList(const std::string& fileName, std::string_view text, CompileReport& report) {
  const std::string ext = extensionOf(fileName);
  // This wording stays for an extension that is not in the table, as can happen with a file from a
  // container.
  std::string what = "files of type " + ext;
  for (const KnownType& t : kUnknownTypes)
    if (ext == t.extension) what = std::string(t.what) + " (" + ext + ")";
  size_t count = 0;
  forEachLine(text, [&](size_t, std::string_view) { ++count; });
  report.skipped[what] += count;
}

std::vector<std::string> describe(const CompileReport& report) {
  std::vector<std::string> out;
  for (const auto& [file, count] : report.compiled)
    out.push_back("compiled " + std::to_string(count) + " signatures from " + file);
  for (const auto& [reason, count] : report.skipped)
    out.push_back("skipped " + std::to_string(count) + " signatures: " + reason);
  for (const Refusal& r : report.refused)
    out.push_back("refused " + r.file + (r.line ? ":" + std::to_string(r.line) : "") + ": " + r.reason);
  for (const std::string& note : report.notes) out.push_back(note);
  return out;
}

}  // namespace vdlc
