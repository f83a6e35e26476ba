/*
 * Keeps certificates as PEM files in one folder and reads them back, provided the folder and the
 * files pass an owner and mode check. An operation resolves the folder path, checks the folder,
 * and then either walks its ".pem" files in name order or writes a file named after the
 * certificate's fingerprint. Files are checked and read through one open descriptor, so the checks
 * apply to the bytes that are returned. The store object holds just the folder path; nothing is
 * cached between calls, so each call sees the folder as it is then.
 */
#include "platform/certstore/CertificateStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/codec/Hex.h"
#include "platform/codesign/OpenSsl.h"
#include "platform/core/SystemPath.h"

namespace platform::certstore {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxFileSize = 1 << 20;
constexpr const char* kStoresFolder = "/Library/Quarix Anti-Virus/Certificates/";

// Root, or the process's own user (who could change its own trust anyway),
// and no write access for anybody else.
bool trustedOwnerAndMode(const struct stat& st) {
  // The effective user counts here, since that is the identity under which files are opened and
  // created.
  const bool owner = st.st_uid == 0 || st.st_uid == ::geteuid();
  // Modes 0644 and 0755 pass; 0664 fails on its group write bit.
  return owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool trustedFolder(const fs::path& folder, std::string* error) {
  struct stat st {};
  // lstat does not follow a final symbolic link, so a link to a folder fails the S_ISDIR test
  // below.
  if (::lstat(folder.c_str(), &st) != 0) {
    if (error) *error = folder.string() + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || !trustedOwnerAndMode(st)) {
    if (error) *error = folder.string() + ": not a folder that only its owner (root) may change";
    return false;
  }
  return true;
}

// The text of a store file; nothing for anything the store must not trust.
std::optional<std::string> readStoreFile(const fs::path& path) {
  // O_NOFOLLOW makes the open fail when the file itself is a symbolic link. O_NONBLOCK keeps it
  // from waiting on a FIFO without a writer, which the S_ISREG test then refuses.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // fstat looks at the opened file rather than at the path, so replacing the path afterwards
  // cannot swap in an unchecked file.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !trustedOwnerAndMode(st) ||
      static_cast<std::uintmax_t>(st.st_size) > kMaxFileSize)
    return std::nullopt;
  std::string text;
  char buffer[1 << 14];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The size is checked again because the file may grow after fstat. Exactly 1048576 bytes still
    // pass.
    if (n < 0 || text.size() + static_cast<std::size_t>(n) > kMaxFileSize) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// The "*.pem" files of the folder in name order.
std::vector<fs::path> storeFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  // With the error_code forms a missing or unreadable folder ends the loop instead of throwing.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".pem") files.push_back(it->path());
  // Directory order is unspecified; sorting gives callers the stable order.
  std::sort(files.begin(), files.end());
  return files;
}

// The name comes from the certificate itself, so adding the same one again replaces its file
// instead of making a second.
std::string fingerprintName(X509* certificate) {
  const auto digest = platform::codesign::certificateFingerprint(certificate);
  return platform::hexEncode(digest) + ".pem";
}

}  // namespace

std::optional<std::string> labelFolder(std::string_view label) {
  // An empty label would name the parent of all stores, "/" or ".." could lead elsewhere, and a
  // NUL would cut the path short in C calls.
  if (label.empty() || label == "." || label == ".." || label.find('/') != std::string_view::npos ||
      label.find('\0') != std::string_view::npos)
    return std::nullopt;
  return std::string(kStoresFolder) + std::string(label);
}

FolderCertificateStore::FolderCertificateStore(std::string folder) : folder_(std::move(folder)) {}

std::shared_ptr<FolderCertificateStore> FolderCertificateStore::forLabel(std::string_view label) {
  auto folder = labelFolder(label);
  if (!folder) return nullptr;
  return std::make_shared<FolderCertificateStore>(std::move(*folder));
}

std::vector<X509Ptr> FolderCertificateStore::certificates() const {
  std::vector<X509Ptr> all;
  const fs::path folder = systemPath(folder_);
  if (!trustedFolder(folder, nullptr)) return all;
  for (const auto& file : storeFiles(folder)) {
    auto text = readStoreFile(file);
    // One refused file does not hide the certificates of the others.
    if (!text) continue;
    for (auto& certificate : platform::codesign::readCertificates(*text))
      all.push_back(std::move(certificate));
  }
  return all;
}

bool FolderCertificateStore::add(X509* certificate, std::string* error) {
  if (certificate == nullptr) {
    if (error) *error = "no certificate";
    return false;
  }
  const fs::path folder = systemPath(folder_);
  std::error_code ec;
  // A folder made here gets the mode the store needs, whatever the umask.
  if (fs::create_directories(folder, ec) && !ec)
    fs::permissions(folder, fs::perms(0755), fs::perm_options::replace, ec);
  if (ec) {
    if (error) *error = folder.string() + ": " + ec.message();
    return false;
  }
  // A folder that already existed keeps its mode, so it has to pass the check before anything is
  // written into it.
  if (!trustedFolder(folder, error)) return false;
  const std::string pem = platform::codesign::certificatePem(certificate);
  if (pem.empty()) {
    if (error) *error = "the certificate cannot be written as PEM";
    return false;
  }
  const fs::path file = folder / fingerprintName(certificate);
  if (!platform::codesign::writeFileAtomically(file.string(), pem, 0644)) {
    if (error) *error = file.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Works file by file: survivors are collected as PEM in `kept`, and the file is rewritten with
// them or unlinked when none remain. With three certificates of which one matches, `kept` holds
// two blocks and the count rises by 1.
std::optional<std::size_t> FolderCertificateStore::remove(const std::function<bool(X509*)>& matches,
                                                          std::string* error) {
  const fs::path folder = systemPath(folder_);
  if (!trustedFolder(folder, error)) return std::nullopt;
  std::size_t removed = 0;
  for (const auto& file : storeFiles(folder)) {
    auto text = readStoreFile(file);
    if (!text) continue;
    std::string kept;
    std::size_t matched = 0;
    for (auto& certificate : platform::codesign::readCertificates(*text)) {
      if (matches(certificate.get()))
        ++matched;
      else
        kept += platform::codesign::certificatePem(certificate.get());
    }
    // This has to come before the test of `kept`: a file in which no certificate was found also
    // leaves `kept` empty and would otherwise be deleted.
    if (matched == 0) continue;
    const bool done = kept.empty() ? ::unlink(file.c_str()) == 0
                                   : platform::codesign::writeFileAtomically(file.string(), kept, 0644);
    if (!done) {
      if (error) *error = file.string() + ": " + std::strerror(errno);
      return std::nullopt;
    }
    removed += matched;
  }
  return removed;
}

}  // namespace platform::certstore
