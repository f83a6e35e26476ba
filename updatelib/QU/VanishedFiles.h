#pragma once

#include <set>
#include <string>

#include "updatelib/QU/Distribute.h"

namespace QU {

// Deletes every entry below root that the records do not hold, never
// following a link (a link is an entry of its own), then the folders left
// empty, deepest first; the root stays. Every folder is read and changed
// through a descriptor opened level by level without following links, so a
// folder swapped for a link during the walk sends nothing outside. A root
// that is missing or is a link has nothing to clean (false); a folder that
// cannot be read throws std::runtime_error "Unable to open directory ...".
// Answers whether any file was to be deleted; errors deleting are ignored.
bool removeVanished(const std::string& root, const FileStatusMap& records,
                    const std::set<std::string>& protectedNames);

}  // namespace QU
