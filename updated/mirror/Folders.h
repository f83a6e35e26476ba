#pragma once

#include <optional>
#include <string>

// The folder helpers of the mirror and the update cycle. Modes are set
// explicitly: the process's mask is never changed (it is process-wide).
namespace refresh::mirror {

// An existing folder gets mode 0755, a missing one is made so; false on failure.
bool createFolder(const std::string& path);
// Renames when the source exists; false on failure or a missing source.
bool renameItem(const std::string& from, const std::string& to);
// Removes a file or a folder tree (links removed, never followed); true when
// nothing is left; a failure logs "Cannot remove directory: %@".
bool removeItem(const std::string& path);
// A fresh folder from `templatePath` (trailing "XXXXXX" made unique), mode 0755.
std::optional<std::string> temporaryFolder(const std::string& templatePath);
// Percent escapes of a location undone; nothing when it is empty, does not
// decode or needs 1024 bytes or more.
std::optional<std::string> decodeLocation(const std::string& location);

}  // namespace refresh::mirror
