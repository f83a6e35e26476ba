/*
 * Turns a folder into a binary catalogue. The folder walk fills a plain Catalogue value, which
 * `encode` lays out as bytes and `write` puts on disk. Since the value can be changed between
 * those steps, a test can damage one field and still get the rest laid out normally. The kind,
 * product and check value come from the mirror's own helpers or the caller.
 */
#include "testing/mirrorbuilder/MirrorBuilder.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/codec/Endian.h"
#include "updated/mirror/Catalogue.h"
#include "updated/mirror/MirrorSettings.h"

namespace mirrorbuilder {
namespace fs = std::filesystem;

std::uint32_t checksumOfFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return refresh::mirror::keyedCheckValue(bytes.data(), bytes.size());
}

Catalogue describeFolder(const fs::path& folder, const std::string& product, const std::string& skip) {
  Catalogue catalogue;
  catalogue.product = product;
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) found.push_back(entry.path());
  // Directory iteration has no fixed order; sorting makes the same tree give the same catalogue.
  std::sort(found.begin(), found.end());
  for (const fs::path& path : found) {
    const std::string relative = fs::relative(path, folder).generic_string();
    // The status of the link itself is asked for, so a symbolic link counts as neither folder nor
    // file and is left out.
    if (fs::is_directory(fs::symlink_status(path))) {
      catalogue.directories.push_back(relative);
    } else if (fs::is_regular_file(fs::symlink_status(path)) && relative != skip) {
      catalogue.records.push_back(
          {std::nullopt, static_cast<std::uint32_t>(fs::file_size(path)), checksumOfFile(path), relative});
    }
  }
  return catalogue;
}

std::vector<std::uint8_t> encode(const Catalogue& catalogue) {
  std::vector<std::uint8_t> out;
  // A fixed field of 39 bytes: at most 38 characters, then NULs up to the end, so at least one NUL
  // always closes it.
  const auto guid = [&](const std::string& text) {
    std::string field = text.substr(0, 38);
    field.resize(39, '\0');
    out.insert(out.end(), field.begin(), field.end());
  };
  const auto number = [&](std::uint64_t value, std::size_t width) {
    std::uint8_t bytes[8];
    platform::storeLittleEndian(bytes, value, width);
    out.insert(out.end(), bytes, bytes + width);
  };
  guid(catalogue.kind.empty() ? refresh::mirror::catalogueKind() : catalogue.kind);
  number(catalogue.version, 1);
  number(catalogue.reserved, 1);
  guid(catalogue.product);
  number(catalogue.marker, 2);
  // The byte count ahead of the block includes each NUL: "a" and "a/b" give 2 + 4 = 6.
  std::string block;
  for (const std::string& directory : catalogue.directories) block += directory + '\0';
  number(block.size(), 2);
  out.insert(out.end(), block.begin(), block.end());
  for (const Record& record : catalogue.records) {
    std::string field = record.pathField;
    if (!record.length) field += '\0';
    // The 8 stands for the size and checksum that follow: path "a/b" gains a NUL, so 8 + 4 = 12.
    number(record.length.value_or(static_cast<std::uint32_t>(8 + field.size())), 4);
    number(record.size, 4);
    number(record.checksum, 4);
    out.insert(out.end(), field.begin(), field.end());
  }
  if (catalogue.terminated) number(0, 4);
  // Must come last, as it covers all bytes before it, the terminator included.
  if (catalogue.checked) number(refresh::mirror::keyedCheckValue(out.data(), out.size()), 4);
  return out;
}

bool write(const fs::path& file, const Catalogue& catalogue) {
  const auto bytes = encode(catalogue);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace mirrorbuilder
