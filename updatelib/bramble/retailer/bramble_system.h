#pragma once

#include <ctime>
#include <istream>
#include <list>
#include <ostream>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

#include "updatelib/bramble/retailer/shared_ptr.h"

// The update library's only access to the file system. Paths are wide texts,
// narrowed one character per byte before use; Boost filesystem errors pass
// through unless a function says otherwise.
namespace bramble_system {

using name_list = std::list<std::wstring>;

// Creates the directory and its missing parents; true also when it exists.
// False, never an exception, when it cannot be made.
bool make_directory(const std::wstring& path);
// True when the path names a directory (links followed); never throws.
bool directory_exists(const std::wstring& path);
// True when the directory holds nothing but "." and ".."; throws
// bramble::detailed_exception when it cannot be opened.
bool is_empty(const std::wstring& directory);
// Removes a file or an empty directory; a missing path is no error.
void delete_file(const std::wstring& path);
// Renames, replacing an existing target as the platform's rename does.
void rename_file(const std::wstring& from, const std::wstring& to);
// Copies a file; fails when the target exists.
void copy_file(const std::wstring& from, const std::wstring& to);
// True when the path's status (links followed) is neither an error nor
// not-found.
bool file_exists(const std::wstring& path);
std::uintmax_t file_size(const std::wstring& path);

// Binary file streams; a file that cannot be opened gives a stream in the
// failed state (see bramble::stream_ok), never an exception.
bramble::shared_ptr<std::istream> read_stream(const std::wstring& path);
bramble::shared_ptr<std::ostream> write_stream(const std::wstring& path);

// Last modification in local time: "2015-03-07T09:05:01" (year unpadded).
std::wstring get_file_time(const std::wstring& path);
// The same text for a modification time already known.
std::wstring file_time_text(std::time_t modified);
// Sets the last modification to an ISO extended date-time read as UTC.
void set_file_time(const std::wstring& path, const std::wstring& iso_time);
// Seconds since 1970-01-01T00:00:00 UTC of an ISO extended date-time.
std::time_t epoch_time_from_iso_extended(const std::wstring& iso_time);
// Parses "<date>T<time>"; throws std::runtime_error without a 'T', and
// Boost date_time's errors for a bad date or time.
boost::posix_time::ptime time_from_iso_extended_string(const std::string& iso_time);

// The host name, or "unknown".
std::wstring computer_name();

// Deletes each name below directory in order; the first failure propagates.
// Each name must name an entry below the directory, never the directory
// itself (bramble::check_contained_entry).
void erase_files(const std::wstring& directory, const name_list& names);
// Appends the full path of every entry (not recursive): directories to
// directories, everything else to files. Dangling links are skipped.
void files_in_directory(const std::wstring& directory, name_list& files, name_list& directories);
// Appends every non-directory entry of the tree, breadth-first.
void files_in_directory_and_subdirectories(const std::wstring& directory, name_list& files);

}  // namespace bramble_system
