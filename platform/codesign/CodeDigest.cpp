/*
 * Computes the SHA-256 digests that a code signature seals, and the path where that signature is
 * kept. A file is hashed in blocks through its descriptor. A bundle is walked, its entries are
 * sorted, and a manifest text built from them is hashed, with fileDigest supplying the value of
 * regular files. A failure to walk the folder or read an entry gives nullopt rather than a digest
 * of part of the bundle.
 */
#include "platform/codesign/CodeDigest.h"
#include "platform/codec/Hex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>

namespace platform::codesign {

namespace {
constexpr const char* kBundleSignature = "Contents/_CodeSignature/CodeSignature.qsig";
constexpr const char* kBundleSignatureFolder = "Contents/_CodeSignature";
}  // namespace

std::optional<Sha256> fdDigest(int fd) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  // pread from offset 0: the descriptor may be shared by checks on several threads.
  std::vector<unsigned char> buffer(1 << 16);
  off_t offset = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    // Advancing by the bytes actually returned makes short reads harmless; only a read of 0 ends
    // the loop.
    offset += n;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n));
  }
  Sha256 digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1) return std::nullopt;
  return digest;
}

std::optional<Sha256> fileDigest(const std::string& path) {
  // Non-blocking, and regular files only: a FIFO swapped in must not hang the check.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // The type is taken from the open descriptor, so the file checked is the one hashed even if the
  // path is replaced meanwhile.
  auto digest = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdDigest(fd) : std::nullopt;
  ::close(fd);
  return digest;
}

std::optional<Sha256> bundleDigest(const std::string& bundlePath) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::pair<std::string, fs::path>> entries;
  // Without the option to follow them, links to folders are listed but not entered.
  fs::recursive_directory_iterator it(bundlePath, fs::directory_options::none, ec), end;
  if (ec) return std::nullopt;
  for (; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    std::string relative = it->path().lexically_relative(bundlePath).generic_string();
    // The signature and the folder it is kept in are not part of the seal;
    // everything else in that folder is.
    if (relative == kBundleSignature || relative == kBundleSignatureFolder) continue;
    entries.emplace_back(relative, it->path());
  }
  // A failed increment makes the iterator equal to end, so the loop stops and the error is seen
  // only here.
  if (ec) return std::nullopt;
  // Directory iteration order is unspecified; sorting gives equal contents an equal manifest.
  std::sort(entries.begin(), entries.end());
  std::string manifest;
  for (const auto& [relative, full] : entries) {
    auto status = fs::symlink_status(full, ec);
    if (ec) return std::nullopt;
    // A path cannot contain NUL, so name and kind cannot run together. A folder "Contents" gives
    // "Contents\0dir\0\n".
    manifest.append(relative).push_back('\0');
    // Tested first, on a status that does not follow links, so the target's text is sealed rather
    // than the contents it leads to.
    if (fs::is_symlink(status)) {
      manifest.append("link").push_back('\0');
      manifest.append(fs::read_symlink(full, ec).string());
      if (ec) return std::nullopt;
    } else if (fs::is_directory(status)) {
      manifest.append("dir").push_back('\0');
    } else if (fs::is_regular_file(status)) {
      auto digest = fileDigest(full.string());
      if (!digest) return std::nullopt;
      manifest.append("file").push_back('\0');
      manifest.append(hexEncode(*digest));
    } else {
      manifest.append("other").push_back('\0');
    }
    manifest.push_back('\n');
  }
  Sha256 digest{};
  unsigned int size = 0;
  if (EVP_Digest(manifest.data(), manifest.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1)
    return std::nullopt;
  return digest;
}

std::string signaturePath(const std::string& codePath, bool bundle) {
  if (!bundle) return codePath + ".qsig";
  // Trailing slashes are dropped, so "/b/" and "/b" give the same signature path.
  std::string base = codePath;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/" + kBundleSignature;
}

}  // namespace platform::codesign
