/*
 * Implements directory creation, file copying, attribute setting and per-user path matching on top
 * of POSIX calls. Failures travel as a false or empty result plus an optional error built from
 * errno, which is taken before any cleanup call can change it. Copying reads the whole source,
 * writes a temporary file, renames it over the destination and only then sets attributes and
 * times. Matching first expands a "~/" path into one candidate per home entry, then lists the
 * parent directory of each candidate and compares names.
 */
#include "foundation/extensions/FileManagerExtensions.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>

#include "foundation/extensions/StringExtensions.h"
#include "platform/core/SystemPath.h"
#include "platform/system/Users.h"

namespace foundation::NSFileManagerExtensions {
namespace fs = std::filesystem;
namespace {

// Callers may pass null when they don't need the reason for a failure.
void setError(Error* error, Error value) {
  if (error) *error = std::move(value);
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// The entry names of a directory (without "." and ".."), in name order.
std::optional<std::vector<std::string>> listDirectory(const std::string& path, Error* error) {
  std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
  if (!dir) {
    setError(error, fileReadError(errno, path));
    return std::nullopt;
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; clearing errno first lets the check after
  // the loop tell them apart.
  errno = 0;
  while (dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  if (errno != 0) {
    setError(error, fileReadError(errno, path));
    return std::nullopt;
  }
  // readdir promises no order, so sorting is what makes the expanded and matched paths come out
  // the same on each run. The order is by byte, with capitals before small letters.
  std::sort(names.begin(), names.end());
  return names;
}

// An empty directory gives the bare name, so a relative pattern yields relative matches; "/" gets
// no second slash.
std::string joinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

// Writes all bytes to a new temporary file beside the destination and renames it.
bool writeAtomically(const std::string& destination, const std::string& contents, Error* error) {
  // The temporary file sits in the destination's own directory because rename cannot cross file
  // systems. mkstemp overwrites the six X characters in place, hence the writable, null-terminated
  // copy.
  std::string temp = destination + ".XXXXXX";
  std::vector<char> pattern(temp.begin(), temp.end());
  pattern.push_back('\0');
  int fd = mkstemp(pattern.data());
  if (fd < 0) {
    setError(error, fileWriteError(errno, destination));
    return false;
  }
  std::string tempPath(pattern.data());
  size_t written = 0;
  // write may take fewer bytes than asked, so the loop goes on from the count so far and repeats a
  // call that a signal interrupted.
  while (written < contents.size()) {
    ssize_t n = write(fd, contents.data() + written, contents.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int saved = errno ? errno : EIO;
      close(fd);
      unlink(tempPath.c_str());
      setError(error, fileWriteError(saved, destination));
      return false;
    }
    written += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0 || close(fd) != 0) {
    int saved = errno;
    unlink(tempPath.c_str());
    setError(error, fileWriteError(saved, destination));
    return false;
  }
  // rename swaps the file in one step: another process opening the destination gets either the old
  // contents or the complete new ones.
  if (rename(tempPath.c_str(), destination.c_str()) != 0) {
    int saved = errno;
    unlink(tempPath.c_str());
    setError(error, fileWriteError(saved, destination));
    return false;
  }
  return true;
}

// Appends to contents, so the caller must pass an empty string to get just the file.
bool readWhole(const std::string& path, std::string& contents, Error* error) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    setError(error, fileReadError(errno, path));
    return false;
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      close(fd);
      setError(error, fileReadError(saved, path));
      return false;
    }
    if (n == 0) break;
    contents.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

}  // namespace

const FileAttributes& rootAdminDirectoryAttributes() {
  // Built on the first call and kept, so the admin group is looked up once per process.
  static const FileAttributes attributes{0, platform::adminGroupId(), 0755};
  return attributes;
}

const FileAttributes& rootAdminFileAttributes() {
  static const FileAttributes attributes{0, platform::adminGroupId(), 0644};
  return attributes;
}

bool setAttributes(const FileAttributes& attributes, const std::string& path, Error* error) {
  if (attributes.ownerAccountID || attributes.groupOwnerAccountID) {
    // An id of -1 tells lchown to leave that owner or group as it is, so either one can be set
    // alone.
    uid_t owner = attributes.ownerAccountID.value_or(static_cast<uid_t>(-1));
    gid_t group = attributes.groupOwnerAccountID.value_or(static_cast<gid_t>(-1));
    if (lchown(path.c_str(), owner, group) != 0) {
      setError(error, fileWriteError(errno, path));
      return false;
    }
  }
  // The mode is set after the owner because changing the owner can clear the set-user-ID and
  // set-group-ID bits.
  if (attributes.posixPermissions && chmod(path.c_str(), *attributes.posixPermissions & 07777) != 0) {
    setError(error, fileWriteError(errno, path));
    return false;
  }
  return true;
}

bool createDeepDirectoryAtPath(const std::string& path, const FileAttributes& attributes, Error* error) {
  if (path.empty()) {
    setError(error, fileWriteError(ENOENT, path));
    return false;
  }
  // Missing folders from the top down, so each gets the attributes.
  std::vector<fs::path> missing;
  std::error_code ec;
  // Climbs from the full path to the nearest existing directory. With only /a present, /a/b/c
  // collects /a/b/c and then /a/b, which the next loop creates in reverse. Meeting something that
  // exists but is no directory ends the call before anything is created.
  for (fs::path p = fs::path(path).lexically_normal(); !p.empty(); p = p.parent_path()) {
    if (fs::is_directory(p, ec)) break;
    if (fs::exists(p, ec)) {
      setError(error, fileWriteError(EEXIST, p.string()));
      return false;
    }
    missing.push_back(p);
    // The root is its own parent, so without this check the climb would never end there.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (it->filename().empty()) continue;  // trailing slash
    // EEXIST is tolerated since another process may create the folder between the check and this
    // call. The umask can strip bits from the mkdir mode, so setAttributes applies the mode again.
    if (mkdir(it->c_str(), attributes.posixPermissions.value_or(0755) & 07777) != 0 && errno != EEXIST) {
      setError(error, fileWriteError(errno, it->string()));
      return false;
    }
    if (!setAttributes(attributes, it->string(), error)) return false;
  }
  return true;
}

bool copyAndOverwriteItemAtPath(const std::string& source, const std::string& destination, Error* error) {
  // A blank path answers false and leaves the error untouched.
  if (NSStringExtensions::isNilOrWhiteSpace(source) || NSStringExtensions::isNilOrWhiteSpace(destination)) {
    return false;
  }
  std::string contents;
  // The source is read completely before the destination is touched, so an unreadable source
  // leaves the old destination intact.
  if (!readWhole(source, contents, error)) return false;
  struct stat st {};
  if (stat(source.c_str(), &st) != 0) {
    setError(error, fileReadError(errno, source));
    return false;
  }
  if (!writeAtomically(destination, contents, error)) return false;
  // mkstemp creates files that only their owner can read and write, so the source's mode has to be
  // put on after the rename.
  FileAttributes attributes{st.st_uid, st.st_gid, st.st_mode & 07777};
  if (!setAttributes(attributes, destination, error)) return false;
  // Writing the contents stamped the new file with the current time, so the source's access and
  // modification times are restored last.
  timespec times[2] = {st.st_atim, st.st_mtim};
  if (utimensat(AT_FDCWD, destination.c_str(), times, 0) != 0) {
    setError(error, fileWriteError(errno, destination));
    return false;
  }
  return true;
}

std::optional<std::vector<std::string>> expandPathForAllUsers(const std::optional<std::string>& path,
                                                              Error* error) {
  if (NSStringExtensions::isNilOrWhiteSpace(path ? std::optional<std::string_view>(*path) : std::nullopt)) {
    return std::vector<std::string>{};
  }
  // Only a leading "~/" is expanded; a path such as "~bob/x" comes back unchanged.
  if (path->rfind("~/", 0) != 0) return std::vector<std::string>{*path};
  std::string homeRoot = platform::systemPath(platform::userHomeRoot());
  auto entries = listDirectory(homeRoot, error);
  if (!entries) return std::nullopt;
  std::string rest = path->substr(2);
  std::vector<std::string> expanded;
  // Each entry of the home root counts, plain files included, and the resulting paths are not
  // checked for existence. For "~/" alone the rest is empty and the entry's own path is used.
  for (const std::string& entry : *entries) {
    std::string joined = joinPath(homeRoot, entry);
    expanded.push_back(rest.empty() ? joined : joinPath(joined, rest));
  }
  return expanded;
}

bool wildcardComponentMatches(const std::string& pattern, const std::string& name) {
  // Only the first star is special; later ones belong to the suffix as plain characters. Without a
  // star the comparison is exact, case included. For "*.plist" the suffix has six characters, so
  // the five-character name "plist" is refused by the length check below.
  auto star = pattern.find('*');
  if (star == std::string::npos) return pattern == name;
  std::u32string before = text::foldCase(pattern.substr(0, star));
  std::u32string after = text::foldCase(pattern.substr(star + 1));
  std::u32string entry = text::foldCase(name);
  // Each part is tested on its own, so the two may overlap within the entry:
  // "ab*ba" matches "aba".
  if (entry.size() < before.size() || entry.size() < after.size()) return false;
  return entry.compare(0, before.size(), before) == 0 &&
         entry.compare(entry.size() - after.size(), after.size(), after) == 0;
}

std::optional<std::vector<std::string>> matchesForWildCardedPath(const std::optional<std::string>& path,
                                                                 Error* error) {
  // A star is honoured in the last component only; in a folder name it is taken literally.
  auto expanded = expandPathForAllUsers(path, error);
  if (!expanded) return std::nullopt;
  std::vector<std::string> matches;
  for (std::string candidate : *expanded) {
    // "/a/b/" names the entry b of /a, as "/a/b" does.
    while (candidate.size() > 1 && candidate.back() == '/') candidate.pop_back();
    fs::path p(candidate);
    std::string component = p.filename().string();
    std::string directory = p.parent_path().string();
    // The root path has no last component and so matches nothing.
    if (component.empty()) continue;
    // Kept apart from the caller's error, so a folder that one user lacks is skipped without
    // leaving an error behind.
    Error listError;
    // Names without a star go through the listing too, so the parent directory must be readable
    // even for an exact path.
    auto entries = listDirectory(directory.empty() ? "." : directory, &listError);
    if (!entries) {
      if (isNoSuchFileError(listError)) continue;
      setError(error, listError);
      return std::nullopt;
    }
    for (const std::string& entry : *entries) {
      if (wildcardComponentMatches(component, entry)) matches.push_back(joinPath(directory, entry));
    }
  }
  return matches;
}

}  // namespace foundation::NSFileManagerExtensions
