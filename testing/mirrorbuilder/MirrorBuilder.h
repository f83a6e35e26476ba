#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Catalogues of a mirror server's installation directory, whole or damaged
// on purpose, for the mirror's tests and benchmarks.
namespace mirrorbuilder {

struct Record {
  std::optional<std::uint32_t> length;  // the written record length; nothing: 8 + the path field
  std::uint32_t size = 0;
  std::uint32_t checksum = 0;
  std::string pathField;  // written as is (a NUL is added unless a length is given)
};

struct Catalogue {
  std::string kind;  // empty: the installed catalogue kind
  std::uint8_t version = 1;
  std::uint8_t reserved = 0;
  std::string product;
  std::uint16_t marker = 84;
  std::vector<std::string> directories;
  std::vector<Record> records;
  bool terminated = true;  // the record length 0 at the end
  bool checked = true;     // the check value at the end (else the bytes end after the records)
};

// The keyed check value of a file's bytes, as the catalogue records it.
std::uint32_t checksumOfFile(const std::filesystem::path& file);

// Every folder and regular file below `folder` (names sorted), except the
// catalogue file `skip`.
Catalogue describeFolder(const std::filesystem::path& folder, const std::string& product,
                         const std::string& skip = {});

std::vector<std::uint8_t> encode(const Catalogue& catalogue);
bool write(const std::filesystem::path& file, const Catalogue& catalogue);

}  // namespace mirrorbuilder
