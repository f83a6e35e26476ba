/*
 * Narrows each wide path and hands it to Boost filesystem, the C++ file streams or a directory
 * reader. Calls share no state, so they can come in any order. Where a failure is to be an answer,
 * the error_code overloads turn it into false; the throwing overloads carry other failures to the
 * caller. The tree listing repeats the one-level listing, and erasing a list of names puts a
 * containment check in front of each single delete.
 */
#include "updatelib/bramble/retailer/bramble_system.h"

#include <unistd.h>

#include <deque>
#include <fstream>
#include <vector>

#include <boost/filesystem.hpp>

#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/DirectoryIterator.h"
#include "updatelib/bramble/retailer/contained_path.h"
#include "updatelib/bramble/retailer/path.h"
#include "updatelib/bramble/retailer/path_names.h"

namespace fs = boost::filesystem;

namespace bramble_system {
namespace {
fs::path native(const std::wstring& path) { return fs::path(utils::WideToNarrow(path)); }
}  // namespace

bool make_directory(const std::wstring& path) {
  boost::system::error_code error;
  // The outcome is read from error, not from the return value: create_directories also returns
  // false, without an error, when nothing had to be created.
  fs::create_directories(native(path), error);
  if (!error) return true;
  // create_directories reports an existing directory as an error when the
  // text ends with a separator; that still counts as made.
  return fs::is_directory(native(path), error);
}

bool directory_exists(const std::wstring& path) {
  boost::system::error_code error;
  return !path.empty() && fs::is_directory(native(path), error);
}

bool is_empty(const std::wstring& directory) {
  bramble_DirectoryIterator::DirectoryIterator reader(utils::WideToNarrow(directory));
  while (const dirent* entry = reader.readdir()) {
    const std::string name = entry->d_name;
    // The first real entry settles the answer, so a large directory is not read to its end.
    if (name != "." && name != "..") return false;
  }
  return true;
}

void delete_file(const std::wstring& path) { fs::remove(native(path)); }

void rename_file(const std::wstring& from, const std::wstring& to) { fs::rename(native(from), native(to)); }

void copy_file(const std::wstring& from, const std::wstring& to) { fs::copy_file(native(from), native(to)); }

bool file_exists(const std::wstring& path) { return fs::exists(fs::status(native(path))); }

std::uintmax_t file_size(const std::wstring& path) { return fs::file_size(native(path)); }

bramble::shared_ptr<std::istream> read_stream(const std::wstring& path) {
  bramble::shared_ptr<std::istream> stream(
      new std::ifstream(utils::WideToNarrow(path), std::ios::in | std::ios::binary));
  // A directory opens like a file here but reads as nothing: report it as a
  // stream that could not be opened rather than as an empty file.
  boost::system::error_code error;
  if (fs::is_directory(native(path), error)) stream->setstate(std::ios::failbit);
  return stream;
}

bramble::shared_ptr<std::ostream> write_stream(const std::wstring& path) {
  return bramble::shared_ptr<std::ostream>(
      new std::ofstream(utils::WideToNarrow(path), std::ios::out | std::ios::binary | std::ios::trunc));
}

std::wstring computer_name() {
  // gethostname need not terminate a name it cuts short. The buffer starts as zeros and its last
  // byte is kept out of the call, so the text ends within it.
  std::vector<char> buffer(4096, '\0');
  if (gethostname(buffer.data(), buffer.size() - 1) != 0) return L"unknown";
  return utils::NarrowToWide(buffer.data());
}

void erase_files(const std::wstring& directory, const name_list& names) {
  const bramble::path base(directory);
  for (const auto& name : names) {
    // Checked one by one, not up front: when a name is refused, those before it are already
    // deleted.
    bramble::check_contained_entry(base, name);
    delete_file(extend_path(directory, name));
  }
}

void files_in_directory(const std::wstring& directory, name_list& files, name_list& directories) {
  for (fs::directory_iterator it(native(directory)), end; it != end; ++it) {
    // status follows links, so a link to a directory is listed among the directories.
    const fs::file_status status = fs::status(it->path());
    if (status.type() == fs::file_not_found) continue;  // a dangling link
    const std::wstring full = utils::NarrowToWide(it->path().string());
    (fs::is_directory(status) ? directories : files).push_back(full);
  }
}

void files_in_directory_and_subdirectories(const std::wstring& directory, name_list& files) {
  // New directories join at the back, which gives the level order: with a and b at the top and
  // a/deep below a, the visits are top, a, b, a/deep.
  std::deque<std::wstring> queue{directory};
  while (!queue.empty()) {
    name_list subdirectories;
    files_in_directory(queue.front(), files, subdirectories);
    // Popped only after the listing, which still reads the front element through a reference.
    queue.pop_front();
    queue.insert(queue.end(), subdirectories.begin(), subdirectories.end());
  }
}

}  // namespace bramble_system
