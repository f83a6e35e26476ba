#include "updatelib/bramble/retailer/tree_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/core/SystemPath.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/bramble_system.h"
#include "updatelib/bramble/retailer/contained_path.h"
#include "updatelib/bramble/retailer/path_names.h"

namespace bramble {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// A link an administrator made on purpose: it and its folder are the trusted
// owner's, and no one else may change the folder.
bool trusted_link(int parent, const std::string& level, const struct stat& link) {
  const unsigned owner = trusted_tree_owner();
  if (link.st_uid != owner) return false;
  platform::UniqueFd target(::openat(parent, level.c_str(), kDirectoryFlags));
  struct stat folder {};
  if (!target || ::fstat(target.get(), &folder) != 0) return false;
  return folder.st_uid == owner && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

link_exception::link_exception(const std::wstring& link) : exception() {
  error_message("Refusing to follow the link " + utils::WideToNarrow(link));
}

unsigned trusted_tree_owner() { return platform::systemRootOwner(); }

platform::UniqueFd open_tree_directory(const path& directory, bool create) {
  // The base is the operation's own folder: reached as the system resolves it.
  const std::wstring base_text = directory.base_path();
  if (create && !base_text.empty() && !bramble_system::directory_exists(base_text)) {
    // Level by level, so the error names the first that could not be made.
    std::wstring level = directory.root();
    std::size_t count = 0;
    for (const auto& node : directory.nodes()) {
      if (count++ == directory.base_levels()) break;
      level = bramble_system::extend_path(level, node);
      if (!level.empty() && !bramble_system::make_directory(level)) throw path_exception(level);
    }
  }
  const std::string base = utils::WideToNarrow(base_text.empty() ? std::wstring(L".") : base_text);
  platform::UniqueFd current(::open(base.c_str(), kDirectoryFlags));
  if (!current) {
    if (create) throw path_exception(base_text);
    return current;
  }
  // Every level opened so far: ".." goes back one lexically, never through
  // the folder a link led to.
  std::vector<platform::UniqueFd> levels;
  levels.push_back(std::move(current));
  std::wstring reached = base_text;
  for (const std::wstring& node : directory.tree_nodes()) {
    if (node.empty() || node == L".") continue;
    reached = bramble_system::extend_path(reached, node);
    if (node == L"..") {
      if (levels.size() == 1) throw path_exception(reached);
      levels.pop_back();
      continue;
    }
    const int parent = levels.back().get();
    const std::string level = utils::WideToNarrow(node);
    platform::UniqueFd next(::openat(parent, level.c_str(), kDirectoryFlags | O_NOFOLLOW));
    if (!next && errno == ENOENT && create) {
      if (::mkdirat(parent, level.c_str(), 0777) != 0 && errno != EEXIST) throw path_exception(reached);
      next = platform::UniqueFd(::openat(parent, level.c_str(), kDirectoryFlags | O_NOFOLLOW));
    }
    if (!next && (errno == ELOOP || errno == ENOTDIR)) {
      struct stat link {};
      if (::fstatat(parent, level.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
        if (!trusted_link(parent, level, link)) throw link_exception(reached);
        next = platform::UniqueFd(::openat(parent, level.c_str(), kDirectoryFlags));
      }
    }
    if (!next) {
      if (create) throw path_exception(reached);
      return next;
    }
    levels.push_back(std::move(next));
  }
  return std::move(levels.back());
}

std::wstring pinned_path(const platform::UniqueFd& directory, const std::wstring& name) {
  return L"/proc/self/fd/" + utils::NarrowToWide(std::to_string(directory.get())) + L"/" + name;
}

pinned_entry open_tree_entry(const path& base, const std::wstring& name, bool create) {
  check_contained_entry(base, name);
  const std::wstring posix = bramble_system::path_name_to_posix(name);
  const auto slash = posix.rfind(L'/');
  const std::wstring folder = slash == std::wstring::npos ? std::wstring() : posix.substr(0, slash);
  const std::wstring leaf = slash == std::wstring::npos ? posix : posix.substr(slash + 1);
  if (leaf.empty() || leaf == L"." || leaf == L"..")
    throw detailed_exception("Not a file name.", detailed_exception::wdetails_type{{"File", name}});
  path directory = base;
  directory.append(folder);
  pinned_entry entry;
  entry.folder = open_tree_directory(directory, create);
  if (entry.folder) entry.path = pinned_path(entry.folder, leaf);
  return entry;
}

void create_tree_folder(const path& base, const std::wstring& relative) {
  check_contained(base, relative);
  path folder = base;
  folder.append(relative);
  try {
    (void)open_tree_directory(folder, true);
  } catch (const path_exception&) {
    // The write into it fails and tells.
  }
}

}  // namespace bramble
