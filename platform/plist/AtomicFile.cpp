/*
 * Reads whole files and replaces files so that readers see either the old content or the new. A
 * write goes to a temporary in the target's folder, gets its owner and mode, is synced and closed,
 * and only then is renamed over the target. The two functions at the end recognise such
 * temporaries by name alone, so they depend on the name pattern the writer uses.
 */
#include "platform/plist/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/plist/Plist.h"

namespace platform::plist {

namespace {

// What mkostemp fills in follows the target's name.
constexpr const char* kTemporarySuffix = ".XXXXXX";

// Sole owner of a descriptor, closed on destruction. A negative number, as from a failed open, is
// allowed and owns nothing.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting the result (a failed close can mean lost data).
  bool close() {
    int fd = fd_;
    // Given up before the close, even one that fails, so the destructor cannot close a number that
    // another thread may have been handed meanwhile.
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// A write may take fewer bytes than asked, so the pointer and the remaining count advance by what
// was taken. An interrupted call is repeated; on any other failure errno is left for the caller.
bool writeAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

void setError(std::error_code* error, int err) {
  if (error) *error = std::error_code(err, std::generic_category());
}

}  // namespace

std::optional<Data> readWholeFile(const std::filesystem::path& path) {
  // Non-blocking open so a FIFO in the file's place cannot hang the reader;
  // only regular files are read.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  // Checked on the open descriptor, not the path, so the file examined is the one read.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return readWholeDescriptor(fd.get());
}

std::optional<Data> readWholeDescriptor(int fd) {
  Data out;
  struct stat st {};
  // The size is only a hint for the allocation; the loop below reads until end of file, even if
  // the file has grown.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[65536];
  while (true) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (r == 0) break;
    out.insert(out.end(), buf, buf + r);
  }
  return out;
}

bool writeAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                     std::optional<mode_t> mode, std::error_code* error) {
  if (error) error->clear();
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";

  mode_t finalMode = 0644;
  std::optional<std::pair<uid_t, gid_t>> owner;
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0) {
    finalMode = existing.st_mode & 07777;
    owner = std::make_pair(existing.st_uid, existing.st_gid);
  }
  // An explicit mode wins over the replaced file's mode, which wins over 0644.
  if (mode) finalMode = *mode & 07777;

  // It sits in the target's folder because rename works only within one file system. For
  // "conf/a.plist" the template is "conf/.a.plist.XXXXXX".
  std::string tmpl = (folder / ("." + path.filename().string() + kTemporarySuffix)).string();
  Fd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    setError(error, errno);
    return false;
  }
  // Takes the error number by value, since unlink may change errno before it is reported.
  auto fail = [&](int err) {
    ::unlink(tmpl.c_str());
    setError(error, err);
    return false;
  };
  if (!writeAll(fd.get(), bytes.data(), bytes.size())) return fail(errno);
  // Keep the replaced file's owner where we may (as root); otherwise the
  // writer owns the new file, which is all an unprivileged writer can do.
  if (owner && (owner->first != ::geteuid() || owner->second != ::getegid())) {
    if (::fchown(fd.get(), owner->first, owner->second) != 0 && errno != EPERM) return fail(errno);
  }
  // Follows fchown, because a change of owner can clear the set-user-ID and set-group-ID bits.
  if (::fchmod(fd.get(), finalMode) != 0) return fail(errno);
  // The data must reach storage before the rename, or a crash could leave the target's name on
  // incomplete content.
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (!fd.close()) return fail(errno);
  if (::rename(tmpl.c_str(), path.c_str()) != 0) return fail(errno);

  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());  // the rename is done; a failed folder sync only weakens durability
  return true;
}

bool isAtomicWriteTemporary(const std::string& name) {
  // Six: the suffix without its dot. The shortest name accepted has nine characters, such as
  // ".a.123456".
  constexpr std::size_t kRandom = std::string_view(kTemporarySuffix).size() - 1;
  return name.size() > kRandom + 2 && name[0] == '.' && name[name.size() - kRandom - 1] == '.';
}

std::size_t removeAtomicWriteTemporaries(const std::filesystem::path& path) {
  const std::string prefix = "." + path.filename().string() + ".";
  // For "a.plist" the prefix ".a.plist." has 9 characters and the full name 15. The exact length
  // keeps out the temporaries of a longer-named neighbour such as "a.plist.old".
  const std::size_t length = prefix.size() + std::string_view(kTemporarySuffix).size() - 1;
  std::size_t removed = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(path.parent_path(), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != length || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::error_code ignored;
    if (std::filesystem::remove(it->path(), ignored)) ++removed;
  }
  return removed;
}

}  // namespace platform::plist
