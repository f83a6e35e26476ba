/*
 * Reads the binary catalogue of folders and files and computes keyed check values. parseCatalogue
 * walks the file front to back: kind, version, reserved byte, product, marker, folder block, then
 * file records up to a zero length. The first step that fails gives the cause, and whatever was
 * gathered before it is dropped. verifyFile is a separate pass over a file's bytes: parsing does
 * not call it and stops at the zero length, so a caller who wants the stored check value confirmed
 * has to call it as well.
 */
#include "updated/mirror/Catalogue.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "foundation/logger/Logger.h"
#include "platform/codec/Endian.h"
#include "updated/mirror/MirrorSettings.h"
#include "updatelib/Checksums/qpmaa.h"

namespace refresh::mirror {
namespace {

int compareIgnoringCase(const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()); }

bool containsIgnoringCase(const std::string& text, std::string_view part) {
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  return std::search(text.begin(), text.end(), part.begin(), part.end(),
                     [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openForReading(const std::string& path) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, which both
  // callers report as unreadable.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  File file(::fdopen(fd, "rb"));
  // A failed fdopen leaves the descriptor with this function; after a success fclose closes it.
  if (!file) ::close(fd);
  return file;
}

// Reads exactly `size` bytes: a read error is the catalogue's cause 2, too
// few bytes cause 1.
class CatalogueReader {
 public:
  explicit CatalogueReader(std::FILE* file) : file_(file) {}
  std::optional<int> read(void* into, std::size_t size) {
    if (size == 0) return std::nullopt;
    if (std::fread(into, 1, size, file_) == size) return std::nullopt;
    return std::ferror(file_) ? kCatalogueUnreadable : kCatalogueDamaged;
  }
  template <std::size_t Width>
  std::optional<int> number(std::uint64_t& value) {
    std::uint8_t bytes[Width];
    if (auto cause = read(bytes, Width)) return cause;
    // The first byte is the lowest, so the marker bytes 54 00 (hex) read as 84.
    value = platform::loadLittleEndian(bytes, Width);
    return std::nullopt;
  }

 private:
  std::FILE* file_;
};

std::string slashed(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string trimmedOfSlashes(const std::string& path) {
  const auto first = path.find_first_not_of('/');
  if (first == std::string::npos) return {};
  // For //a/b/ the first other character is at 2 and the last at 4, so three characters remain:
  // a/b.
  return path.substr(first, path.find_last_not_of('/') - first + 1);
}

std::string guidField(const std::uint8_t* field) {
  const auto* text = reinterpret_cast<const char*>(field);
  // The length is bounded by the field, as text without an end byte would otherwise be read past
  // its 39 bytes.
  return std::string(text, ::strnlen(text, kCatalogueGuidField));
}

std::optional<int> illegalPath() {
  QUARIX_LOG(platform::ASL_LEVEL_ERR, "fr_cidsync_catalog: illegal path in catalog");
  return kCatalogueDamaged;
}

std::optional<int> parseInto(std::FILE* file, const std::vector<std::string>& products, ParsedCatalogue& out) {
  CatalogueReader reader(file);
  std::uint8_t guid[kCatalogueGuidField];
  if (auto cause = reader.read(guid, sizeof guid)) return cause;
  if (compareIgnoringCase(guidField(guid), catalogueKind()) != 0) return kCatalogueDamaged;
  std::uint64_t version = 0, reserved = 0;
  if (auto cause = reader.number<1>(version)) return cause;
  if (version != 1) return kCatalogueDamaged;
  if (auto cause = reader.number<1>(reserved)) return cause;
  if (reserved != 0) return kCatalogueDamaged;
  if (auto cause = reader.read(guid, sizeof guid)) return cause;
  const std::string product = guidField(guid);
  if (std::none_of(products.begin(), products.end(),
                   [&](const std::string& id) { return compareIgnoringCase(id, product) == 0; }))
    return kCatalogueWrongProduct;
  std::uint64_t marker = 0, blockLength = 0;
  if (auto cause = reader.number<2>(marker)) return cause;
  if (marker != kCatalogueMarker) return kCatalogueDamaged;
  if (auto cause = reader.number<2>(blockLength)) return cause;
  std::string block(blockLength, '\0');
  if (auto cause = reader.read(block.data(), block.size())) return cause;
  // Forces an end byte, so the find below cannot miss and at never passes the block's size: the
  // bytes A, 0, B, 0 give names at 0 and 2, then at is 4 and the loop ends.
  if (!block.empty()) block.back() = '\0';
  for (std::size_t at = 0; at < block.size();) {
    const std::size_t end = block.find('\0', at);
    const std::string directory = slashed(block.substr(at, end - at));
    at = end + 1;
    // Refuses two dots anywhere, so a plain name such as a..b is refused too.
    if (directory.find("..") != std::string::npos) return illegalPath();
    if (!directory.empty()) out.directories.push_back(directory);
  }
  for (;;) {
    std::uint64_t length = 0, size = 0, checksum = 0;
    if (auto cause = reader.number<4>(length)) return cause;
    if (length == 0) break;
    // A record holds its 8 bytes of numbers and a path of at least one byte.
    if (length <= 8 || length - 8 > kMaxCataloguePathField) return kCatalogueDamaged;
    if (auto cause = reader.number<4>(size)) return cause;
    if (auto cause = reader.number<4>(checksum)) return cause;
    // The check above leaves at least one byte here, so back() is valid; a path stored without an
    // end byte loses its last character to it.
    std::string field(length - 8, '\0');
    if (auto cause = reader.read(field.data(), field.size())) return cause;
    field.back() = '\0';
    const std::string path = trimmedOfSlashes(slashed(field.c_str()));
    // An empty path would name the installation directory itself.
    if (path.empty() || path.find("..") != std::string::npos) return illegalPath();
    if (containsIgnoringCase(path, "DS_Store")) continue;
    out.entries.insert({path, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(checksum)});
  }
  return std::nullopt;
}

}  // namespace

bool CatalogueOrder::operator()(const CatalogueEntry& a, const CatalogueEntry& b) const {
  if (const int order = compareIgnoringCase(a.path, b.path)) return order < 0;
  if (a.size != b.size) return a.size < b.size;
  return a.checksum < b.checksum;
}

std::uint32_t keyedCheckValue(const void* data, std::size_t size) {
  qpmaa_state state;
  qpmaa_init(state, catalogueCheckKey());
  qpmaa_buffer(state, data, size);
  return qpmaa_finalise32(state);
}

FileCheck verifyFile(const std::string& path, bool storedCheck) {
  FileCheck check;
  File file = openForReading(path);
  if (!file) {
    check.cause = kCatalogueUnreadable;
    return check;
  }
  qpmaa_state state;
  qpmaa_init(state, catalogueCheckKey());
  // The last four bytes seen are held back: with a stored check they are it.
  std::uint8_t tail[4];
  std::size_t held = 0;
  std::vector<std::uint8_t> block(1 << 16);
  for (;;) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), file.get());
    if (got == 0) break;
    check.size += got;
    if (!storedCheck) {
      qpmaa_buffer(state, block.data(), got);
      continue;
    }
    // Release what falls out of the last four.
    std::vector<std::uint8_t> joined(tail, tail + held);
    joined.insert(joined.end(), block.begin(), block.begin() + static_cast<long>(got));
    const std::size_t keep = std::min<std::size_t>(4, joined.size());
    qpmaa_buffer(state, joined.data(), joined.size() - keep);
    std::copy(joined.end() - static_cast<long>(keep), joined.end(), tail);
    held = keep;
  }
  // fread gives 0 at the end of the file and on an error alike; only ferror tells them apart.
  if (std::ferror(file.get())) {
    check.cause = kCatalogueUnreadable;
    return check;
  }
  const std::uint32_t value = qpmaa_finalise32(state);
  if (!storedCheck) {
    check.checksum = value;
    return check;
  }
  // A file of exactly four bytes passes this test, and its value must then be that of no bytes at
  // all.
  if (check.size <= 3) {
    check.cause = kCatalogueDamaged;
    return check;
  }
  check.checksum = static_cast<std::uint32_t>(platform::loadLittleEndian(tail, 4));
  if (check.checksum != value) check.cause = kCatalogueDamaged;
  return check;
}

ParsedCatalogue parseCatalogue(const std::string& path, const std::vector<std::string>& products) {
  ParsedCatalogue parsed;
  File file = openForReading(path);
  if (!file) {
    parsed.cause = kCatalogueUnreadable;
    return parsed;
  }
  parsed.cause = parseInto(file.get(), products, parsed);
  // Tests whether a cause is present, not its value: kCatalogueWrongProduct is 0 and still counts
  // as a failure.
  if (parsed.cause) {
    parsed.entries.clear();
    parsed.directories.clear();
  }
  return parsed;
}

// The sizes are compared because an empty rest only shows that b holds what a holds: one entry
// against the same entry plus another leaves no rest but is not identical. common and rest are
// added to, not cleared.
bool compareEntries(const EntrySet& a, const EntrySet& b, EntrySet& common, EntrySet& rest) {
  for (const CatalogueEntry& entry : a) (b.count(entry) != 0 ? common : rest).insert(entry);
  return rest.empty() && a.size() == b.size();
}

// A folder sorts before its subfolders, since a prefix compares lower; names that differ only in
// case keep their order.
void sortDirectories(std::vector<std::string>& directories) {
  std::stable_sort(directories.begin(), directories.end(),
                   [](const std::string& a, const std::string& b) { return compareIgnoringCase(a, b) < 0; });
}

}  // namespace refresh::mirror
