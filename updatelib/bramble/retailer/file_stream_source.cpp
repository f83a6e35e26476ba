/*
 * Serves a folder of the local disk as a stream source. Reads check a relative name against the
 * root as text, then run the open function between the hook's two calls. Writes, erases and
 * renames go through open_tree_entry, which gives the containing folder, if there is one, and the
 * path to act on. Existence questions end in present(), which picks between a real open and a
 * stat. The root descriptor kept there is the one member that const calls change.
 */
#include "updatelib/bramble/retailer/file_stream_source.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "foundation/logger/Logger.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/bramble_system.h"
#include "updatelib/bramble/retailer/contained_path.h"
#include "updatelib/bramble/retailer/stream_digest.h"
#include "updatelib/bramble/retailer/tree_walk.h"

// Its address also marks the default opener: present() compares open_ with it to decide whether a
// stat may stand in for an open, so a source given a wrapper of this function opens streams for
// those questions too.
bramble::shared_ptr<std::istream> open_read_stream(const std::wstring& path) {
  return bramble_system::read_stream(path);
}

file_stream_source::file_stream_source(const std::wstring& root, const std::wstring& /*extra*/,
                                       open_function open, bramble::stream_open_hook* hook)
    : root_(root), open_(open), hook_(hook) {}

bramble::shared_ptr<std::istream> file_stream_source::read_stream(
    const bramble::file_location& location) const {
  // Relative names come from catalogues and must stay inside the warehouse;
  // one that would leave it is absent here, as reads never throw.
  if (!location.absolute() && !bramble::is_contained(root_, location.location())) {
    QUARIX_LOG(platform::ASL_LEVEL_NOTICE, "Not reading %s: the name leaves %s",
               utils::WideToNarrow(location.location()).c_str(),
               utils::WideToNarrow(root_.full_path()).c_str());
    return bramble::shared_ptr<std::istream>();
  }
  const std::wstring full_path = location.path_name(root_);
  if (hook_ != nullptr) hook_->before(L"file", full_path);
  bramble::shared_ptr<std::istream> stream = open_(full_path);
  // Also called for a stream that failed to open, so a missing file still gives a before and after
  // pair.
  if (hook_ != nullptr) hook_->after(L"file", full_path);
  return stream;
}

bramble::shared_ptr<std::ostream> file_stream_source::write_stream(const std::wstring& name) const {
  // Written through its folder as walked: a link planted on the way is refused.
  const bramble::pinned_entry entry = bramble::open_tree_entry(root_, name);
  // The containing folder is missing. An ofstream that was never opened has no error bit of its
  // own, so failbit is set by hand and the caller can test the result like a failed open.
  if (!entry.folder) {
    auto refused = bramble::shared_ptr<std::ostream>(new std::ofstream());
    refused->setstate(std::ios::failbit);
    return refused;
  }
  return bramble_system::write_stream(entry.path);
}

std::wstring file_stream_source::file_name(const std::wstring& name) const {
  return bramble::contained_file_path(root_, name);
}

std::wstring file_stream_source::entry_name(const std::wstring& name) const {
  return bramble::contained_entry_file_path(root_, name);
}

bool file_stream_source::exists(const std::wstring& name, const bramble::folder_list& folders) const {
  // For "a.dat" and the folders {"", "pkg"} this asks for "a.dat", then "pkg/a.dat". Joining an
  // empty folder would give "/a.dat", which is no longer relative to the root.
  for (const auto& folder : folders)
    if (present(bramble::file_location(folder.empty() ? name : folder + L"/" + name))) return true;
  return false;
}

bool file_stream_source::present(const bramble::file_location& location) const {
  // Asked once per file of every package on each synchronise: a stat, not
  // a stream opened, unless someone watches the opens or opens differently.
  if (hook_ != nullptr || open_ != open_read_stream ||
      (!location.absolute() && !bramble::is_contained(root_, location.location())))
    return bramble::stream_ok(read_stream(location));
  struct stat info {};
  if (!location.absolute()) {
    // While the root does not exist the descriptor stays empty: the stat below answers and the
    // next call tries again. Once held, it keeps naming the same directory even if the path is
    // later renamed or replaced.
    if (!root_fd_)
      root_fd_.reset(::open(utils::WideToNarrow(root_.full_path()).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root_fd_) {
      // Flags of 0 follow links, and the mode test makes a folder of that name answer false.
      return ::fstatat(root_fd_.get(), utils::WideToNarrow(location.location()).c_str(), &info, 0) == 0 &&
             S_ISREG(info.st_mode);
    }
  }
  // Reached for absolute locations, and for relative ones while the root cannot be opened.
  return ::stat(utils::WideToNarrow(location.path_name(root_)).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::wstring file_stream_source::MD5(const bramble::file_location& location) const {
  // Goes through read_stream, so the hook hears of it; a null or failed stream gives an empty
  // text.
  return bramble::MD5_of_stream(read_stream(location));
}

std::wstring file_stream_source::root() const { return root_.full_path(); }

void file_stream_source::file_list(const std::wstring& folder, std::list<std::wstring>& files) const {
  // Only the entries added here are rewritten: lists are appended to.
  std::list<std::wstring> found;
  bramble_system::files_in_directory_and_subdirectories(file_name(folder), found);
  const std::wstring::size_type prefix = root_.file_path(L"").size();
  // Cuts the root off the front: below "/w", a found "/w/catalogue/b.xml" becomes
  // "catalogue/b.xml".
  for (auto& file : found) file = bramble::path(file.substr(prefix)).full_path();
  files.splice(files.end(), found);
}

void file_stream_source::erase(const std::list<std::wstring>& names) const {
  // Names deleted before a failure stay deleted.
  for (const auto& name : names) erase(name);
}

void file_stream_source::erase(const std::wstring& name) const {
  const bramble::pinned_entry entry = bramble::open_tree_entry(root_, name);
  if (entry.folder) bramble_system::delete_file(entry.path);  // a missing folder holds nothing
}

void file_stream_source::rename(const std::wstring& old_name, const std::wstring& new_name) {
  // Both names are resolved before anything moves, so a refused target leaves the old file where
  // it was.
  const bramble::pinned_entry from = bramble::open_tree_entry(root_, old_name);
  const bramble::pinned_entry to = bramble::open_tree_entry(root_, new_name);
  // A missing folder fails as the platform's rename fails for it.
  bramble_system::rename_file(from.folder ? from.path : entry_name(old_name),
                              to.folder ? to.path : entry_name(new_name));
}

// The last field stays empty because the extra text is dropped.
std::wstring file_stream_source::name() const { return L"file|" + root_.full_path() + L"|"; }

// The pointer is borrowed, so the hook must outlive its use here. Null ends the calls and lets
// present() use stat again.
void file_stream_source::set_stream_open_hook(bramble::stream_open_hook* hook) { hook_ = hook; }

void file_stream_source::provide_source_specific_data(const bramble::source_specific_data*) {}
