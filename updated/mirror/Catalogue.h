#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The mirror server's catalogue: a binary list of the installation
// directory's folders and files with their sizes and keyed check values,
// closed by the check value of every byte before it; and the entry sets the
// mirror compares.
namespace refresh::mirror {

struct CatalogueEntry {
  std::string path;  // below the installation directory, slashes, no leading or trailing one
  std::uint32_t size = 0;
  std::uint32_t checksum = 0;
};

// Path ignoring case, then size, then check value; equal in all three is "the same".
struct CatalogueOrder {
  bool operator()(const CatalogueEntry& a, const CatalogueEntry& b) const;
};

// Like the heap it stands for, a set keeps entries that compare the same.
using EntrySet = std::multiset<CatalogueEntry, CatalogueOrder>;

// Causes of the check-error state.
inline constexpr int kCatalogueWrongProduct = 0;
inline constexpr int kCatalogueDamaged = 1;
inline constexpr int kCatalogueUnreadable = 2;

inline constexpr std::uint16_t kCatalogueMarker = 84;
inline constexpr std::size_t kCatalogueGuidField = 39;
inline constexpr std::size_t kMaxCataloguePathField = 1024;

// The keyed check value of bytes, with the catalogue check key.
std::uint32_t keyedCheckValue(const void* data, std::size_t size);

struct FileCheck {
  std::uint32_t checksum = 0;
  std::uint64_t size = 0;
  std::optional<int> cause;  // set on failure
};

// The check value of a whole file; with `storedCheck` the value in its last
// four bytes, which must be that of every byte before them.
FileCheck verifyFile(const std::string& path, bool storedCheck);

struct ParsedCatalogue {
  EntrySet entries;
  std::vector<std::string> directories;
  std::optional<int> cause;  // set on failure
};

// Parses a catalogue for one of `products` (GUID texts, compared ignoring case).
ParsedCatalogue parseCatalogue(const std::string& path, const std::vector<std::string>& products);

// The common entries of `a` (those `b` holds too) and the rest; identical
// when there is no rest and the counts agree.
bool compareEntries(const EntrySet& a, const EntrySet& b, EntrySet& common, EntrySet& rest);

// Case-insensitive order of folder paths.
void sortDirectories(std::vector<std::string>& directories);

}  // namespace refresh::mirror
