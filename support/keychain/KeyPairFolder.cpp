/*
 * Keeps RSA key pairs as PEM files, one per label, in a folder closed to everyone but its owner.
 * Reading, creating and removing all check the folder first, and a key file's type, owner, mode
 * and size are checked on the open descriptor before its text is parsed. A new key is written in
 * full to a temporary file and then linked into place, so concurrent creators end up with the same
 * key.
 */
#include "support/keychain/KeyPairFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "foundation/extensions/StringExtensions.h"
#include "platform/codec/Hex.h"
#include "platform/codec/UniqueFd.h"
#include "platform/codesign/OpenSsl.h"
#include "platform/core/SystemPath.h"
#include "platform/system/Random.h"
#include "support/keychain/QGCKeychainError.h"

namespace support {
namespace fs = std::filesystem;
namespace {

constexpr int kKeyBits = 2048;
// Applied twice: to the size fstat reports, and again while reading, because the file can grow in
// between.
constexpr std::size_t kMaxKeyFileSize = 64 * 1024;

bool ownedHere(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

// Reads errno, so it has to be called before anything else can change it.
std::string systemText(const fs::path& path) { return path.string() + ": " + std::strerror(errno); }

// The unique name of a temporary file beside `file`.
fs::path temporaryBeside(const fs::path& file) {
  // Eight random bytes become 16 hex digits. The file lies beside its target because a hard link
  // cannot cross file systems.
  std::array<std::uint8_t, 8> bytes{};
  platform::fillRandom(bytes);
  return file.string() + ".new-" + platform::hexEncode(bytes);
}

}  // namespace

fs::path KeyPairFolder::file(std::string_view label) const {
  // Hashing gives every label a file name of fixed length, so a label containing "/" or ".."
  // cannot lead out of the folder.
  return fs::path(platform::systemPath(folder_)) /
         (foundation::NSStringExtensions::sha256Hash(label) + ".pem");
}

bool KeyPairFolder::prepareFolder(foundation::Error* error) const {
  const fs::path folder(platform::systemPath(folder_));
  std::error_code ec;
  // The error code is not examined: if the parent is still absent, mkdir below fails and reports
  // it.
  fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) == 0) {
    // Whatever the umask made of it.
    ::chmod(folder.c_str(), 0700);
  } else if (errno != EEXIST) {
    setKeychainError(error, kQGCKeychainErrorStore, systemText(folder));
    return false;
  }
  struct stat st {};
  // lstat does not follow links, so a symbolic link in place of the folder fails the directory
  // test below.
  if (::lstat(folder.c_str(), &st) != 0) {
    setKeychainError(error, kQGCKeychainErrorStore, systemText(folder));
    return false;
  }
  // Any group or other permission bit is refused: 0750 & 077 leaves 050, while 0700 leaves 0.
  if (!S_ISDIR(st.st_mode) || !ownedHere(st) || (st.st_mode & 077) != 0) {
    setKeychainError(error, kQGCKeychainErrorStore,
                     folder.string() + ": not a folder that only its owner (root) may enter");
    return false;
  }
  return true;
}

platform::PkeyPtr KeyPairFolder::read(std::string_view label, foundation::Error* error, bool* missing) const {
  if (missing) *missing = false;
  if (!prepareFolder(error)) return nullptr;
  const fs::path path = file(label);
  // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps open from hanging on a FIFO, which
  // the regular-file test then rejects.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    // Set only when the file does not exist, so that readOrCreate never makes a new key over a
    // damaged or refused one.
    if (errno == ENOENT && missing) *missing = true;
    setKeychainError(
        error, errno == ENOENT ? kQGCKeychainErrorNotFound : kQGCKeychainErrorStore,
        errno == ENOENT ? "No key pair with the key label " + std::string(label) : systemText(path));
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !ownedHere(st) || (st.st_mode & 077) != 0 ||
      static_cast<std::uintmax_t>(st.st_size) > kMaxKeyFileSize) {
    setKeychainError(error, kQGCKeychainErrorStore,
                     path.string() + ": not a key file that only its owner (root) may read");
    return nullptr;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text.size() + static_cast<std::size_t>(n) > kMaxKeyFileSize) {
      setKeychainError(error, kQGCKeychainErrorStore, systemText(path));
      return nullptr;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  platform::PkeyPtr key = platform::codesign::readPrivateKey(text);
  if (!key) setKeychainError(error, kQGCKeychainErrorKey, path.string() + ": no private key in the file");
  return key;
}

platform::PkeyPtr KeyPairFolder::readOrCreate(std::string_view label, foundation::Error* error) const {
  bool missing = false;
  if (auto key = read(label, error, &missing)) return key;
  if (!missing) return nullptr;

  platform::PkeyPtr key(EVP_RSA_gen(kKeyBits));
  const std::string pem = key ? platform::codesign::privateKeyPem(key.get()) : std::string();
  if (pem.empty()) {
    setKeychainError(error, kQGCKeychainErrorKey, "The key pair could not be generated");
    return nullptr;
  }
  const fs::path path = file(label);
  const fs::path temporary = temporaryBeside(path);
  if (!platform::codesign::writeFileAtomically(temporary.string(), pem, 0600)) {
    setKeychainError(error, kQGCKeychainErrorStore, systemText(temporary));
    return nullptr;
  }
  // A link never replaces a key another caller put in place meanwhile.
  const bool placed = ::link(temporary.c_str(), path.c_str()) == 0;
  // Saved at once, since the unlink that follows may overwrite errno.
  const int linkError = errno;
  ::unlink(temporary.c_str());
  if (placed) return key;
  // Another caller was first: its stored key is returned and the one generated here is dropped.
  if (linkError == EEXIST) return read(label, error);
  errno = linkError;
  setKeychainError(error, kQGCKeychainErrorStore, systemText(path));
  return nullptr;
}

bool KeyPairFolder::remove(std::string_view label, foundation::Error* error) const {
  if (!prepareFolder(error)) return false;
  const fs::path path = file(label);
  if (::unlink(path.c_str()) == 0) return true;
  setKeychainError(
      error, errno == ENOENT ? kQGCKeychainErrorNotFound : kQGCKeychainErrorStore,
      errno == ENOENT ? "No key pair with the key label " + std::string(label) : systemText(path));
  return false;
}

}  // namespace support
