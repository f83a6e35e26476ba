#pragma once

#include <string>

#include "platform/codec/UniqueFd.h"
#include "updatelib/bramble/retailer/exception.h"
#include "updatelib/bramble/retailer/path.h"

namespace bramble {

// A symbolic link inside a tree the library writes that it may not follow:
// "Refusing to follow the link <path>". Nothing has been written below it.
class link_exception : public exception {
 public:
  explicit link_exception(const std::wstring& link);
};

// Who may own a link the library follows inside a tree it writes, and the
// folder the link leads to: root, or in a sandbox root its owner.
unsigned trusted_tree_owner();

// Opens the directory `directory` names, walking each level below its base
// (the text it was made from; levels appended later are the tree's) with
// O_NOFOLLOW. A link on the way is followed only when it and the folder it
// leads to are owned by trusted_tree_owner() and the folder is writable by
// no one else; any other link throws link_exception. Missing levels are made
// when `create` is set (path_exception naming one that cannot be), else the
// result is empty.
platform::UniqueFd open_tree_directory(const path& directory, bool create);

// A name inside a directory opened by open_tree_directory, as a path that
// resolves through the open descriptor and never again through the levels
// above it.
std::wstring pinned_path(const platform::UniqueFd& directory, const std::wstring& name);

// A name below `base` as a path pinned to its folder, opened as above (and
// made, with `create`): empty when the folder is missing. The name must name
// an entry below base (check_contained_entry) that is not "." or "..".
struct pinned_entry {
  platform::UniqueFd folder;
  std::wstring path;  // empty when the folder is missing
};
pinned_entry open_tree_entry(const path& base, const std::wstring& name, bool create = false);

// Makes the folder `relative` names below `base` (check_contained), walking
// as above; a folder that cannot be made is left to the writes that need it,
// while a link that may not be followed throws link_exception.
void create_tree_folder(const path& base, const std::wstring& relative);

}  // namespace bramble
