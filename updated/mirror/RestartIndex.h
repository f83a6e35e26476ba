#pragma once

#include <string>

#include "updated/mirror/Catalogue.h"

// "rstrtidx.txt": one line "path,check value,size" per file a mirror run has
// already transferred, only ever appended to.
namespace refresh::mirror {

inline constexpr const char* kRestartIndexName = "rstrtidx.txt";
inline constexpr std::size_t kMaxRestartLine = 1047;

// The entries of the index up to the first line that is not one; false when
// it cannot be opened or read.
bool readRestartIndex(const std::string& path, EntrySet& entries);
// Appends one line (the file made 0644 when new); false on failure.
bool appendRestartIndex(const std::string& path, const CatalogueEntry& entry);

}  // namespace refresh::mirror
