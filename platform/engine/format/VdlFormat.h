#pragma once

// The threat data's files, as the data compiler writes them and the engine
// reads them. A set is a folder (systemPath("/Library/Quarix Anti-Virus/VDL/")):
//
//   manifest.vdl   text, one entry a line:
//                    QuarixVDL 1
//                    DataVersion <text>
//                    ReleaseDate YYYY-MM-DD
//                    ThreatCount <n>
//                    Expires YYYY-MM-DD                      (optional)
//                    File <name> type=<0|3> date=YYYY-MM-DD products=<a.b>-<c.d> [main]
//                  The first file marked "main" (else the first file) is the
//                  main file; "products" is the range of engine versions
//                  (major.minor) the file fits.
//   <name>.vdb     type 0: signatures, "QXVDB1\r\n", u32 count, u32 body
//                  length, u32 CRC-32 of the body (the check value), body.
//   <name>.v       type 3: a container of named sections, "QXVC1\r\n\0",
//                  u32 section count, then per section u16 name length,
//                  name, u32 length, u32 CRC-32, bytes. Its "archinfo"
//                  section lists archive types, one "<type> <option name>"
//                  a line.
// Numbers are little-endian.
//
// The compiler's input, a signature list, has one signature a line:
//   name;class;subtype;offset;pattern[;long name[;flags]]
// offset "*" for anywhere, else the decimal offset the pattern must start at;
// pattern as hexadecimal digits or a "quoted text" (backslash takes the next
// character as it is); flags "disinfect", "url", "whole" separated by ",". Empty lines and lines starting
// with "#" are skipped.
//
// Signatures read from the public formats use two more record kinds: a
// hexadecimal body pattern with wildcards (kHexPattern: `pattern` is its text,
// see HexSignature.h, and a u64 `shift` follows the pattern in its record),
// and a whole-file digest (kFileHash: `pattern` is the MD5, SHA-1 or SHA-256
// digest, told apart by its length; `offset` the file's size unless
// kAnySize).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vdl {

inline constexpr const char* kManifestName = "manifest.vdl";
inline constexpr const char* kArchiveSection = "archinfo";
// Shortest pattern: the automaton's pre-filter looks at four bytes.
inline constexpr size_t kMinPatternLength = 4;
inline constexpr size_t kMaxPatternLength = 4096;

struct Date {
  int year = 0;
  int month = 0;
  int day = 0;
  bool operator==(const Date&) const = default;
};
std::optional<Date> parseDate(std::string_view text);
std::string formatDate(const Date& date);
Date today();
// Days from `from` to `to` (negative when `to` is earlier).
long daysBetween(const Date& from, const Date& to);
// 0 = Sunday.
int dayOfWeek(const Date& date);

enum SignatureFlags : uint32_t {
  kAnchored = 1,   // the pattern must start at `offset`
  kDisinfect = 2,  // the marker can be cut out of the file
  kUrlMarker = 4,  // matched against the URL of a buffer sweep, not the bytes
  // The pattern is the whole content (at offset 0), but for trailing white
  // space (space, tab, line feed, carriage return, 0x1A), in at most
  // kMaxWholeContent bytes.
  kWholeContent = 8,
  // `pattern` is a hexadecimal pattern with wildcards; with kAnchored it
  // starts from `offset` to `offset` + `shift`.
  kHexPattern = 16,
  // With kHexPattern and kAnchored: `offset` counts back from the end.
  kFromEnd = 32,
  kFileHash = 64,
  kAnySize = 128,  // with kFileHash: a file of any size
};
inline constexpr uint64_t kMaxWholeContent = 128;

struct Signature {
  std::string name;
  int32_t threatClass = 1;
  int32_t subtype = 0;
  uint64_t offset = 0;
  uint32_t flags = 0;
  std::string pattern;  // bytes
  std::string longName;
  uint64_t shift = 0;  // kHexPattern: how far past `offset` it may start
  bool operator==(const Signature&) const = default;
};

// Engine versions as major << 16 | minor.
struct VersionRange {
  uint32_t low = 0;
  uint32_t high = 0xFFFFFFFF;
  bool contains(uint32_t version) const { return version >= low && version <= high; }
};
std::optional<VersionRange> parseVersionRange(std::string_view text);
std::string formatVersionRange(const VersionRange& range);

struct DataFile {
  std::string name;
  uint32_t type = 0;
  Date date;
  VersionRange products;
  bool main = false;
};

struct Manifest {
  std::string dataVersion;
  Date releaseDate;
  uint32_t threatCount = 0;
  std::optional<Date> expires;
  std::vector<DataFile> files;
  // The main file's index (first marked main, else 0); files must not be empty.
  size_t mainIndex() const;
};

std::string writeManifest(const Manifest& manifest);
// Nothing when it is not a manifest of ours; `error` says why.
std::optional<Manifest> parseManifest(std::string_view text, std::string* error = nullptr);
// A data file's name may not leave the folder.
bool isPlainFileName(std::string_view name);

std::string encodeSignatures(const std::vector<Signature>& signatures);
enum class DecodeError { kNone, kFormat, kCheckValue };
std::optional<std::vector<Signature>> decodeSignatures(std::string_view bytes, DecodeError* error = nullptr);

// Type-3 containers.
struct Section {
  std::string name;
  std::string bytes;
};
std::string encodeContainer(const std::vector<Section>& sections);
std::optional<std::vector<Section>> decodeContainer(std::string_view bytes, DecodeError* error = nullptr);
struct ArchiveType {
  std::string type;        // the engine's format name: "zip", "gzip", "tar"
  std::string optionName;  // the option that switches it
};
std::string encodeArchiveInfo(const std::vector<ArchiveType>& types);
std::vector<ArchiveType> decodeArchiveInfo(std::string_view text);

// The compiler's input.
std::optional<std::vector<Signature>> parseSignatureList(std::string_view text, std::string* error);

uint32_t checkValue(std::string_view bytes);

}  // namespace vdl
