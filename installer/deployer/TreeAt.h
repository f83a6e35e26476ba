#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/codec/UniqueFd.h"

// Work on the installed tree by descriptor: every folder is entered with
// O_NOFOLLOW, so a folder swapped for a link while the deployer works is
// never followed, and nothing outside the system root is reached.
namespace installer {

// The system root's folder.
platform::UniqueFd openSystemRoot();
// The folder at the relative path below `root`. With `made`, missing folders
// are created 0700 on the way and their relative paths appended to it.
platform::UniqueFd openFolderAt(int root, const std::string& relativePath, std::vector<std::string>* made = nullptr);
// "a/b/c" -> "a/b" and "c"; "c" -> "" and "c".
void splitParent(const std::string& relativePath, std::string& parent, std::string& name);
// Removes the entry and, for a folder, everything below it; true when it is gone.
bool removeTreeAt(int folder, const std::string& name);
// Removes the relative path below root (file, link or tree); true when it is gone.
bool removeRelative(int root, const std::string& relativePath);

}  // namespace installer
