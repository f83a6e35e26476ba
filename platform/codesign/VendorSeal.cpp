#include "platform/codesign/VendorSeal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <unordered_map>
#include <vector>

#include "platform/codec/Hex.h"
#include "platform/codec/UniqueFd.h"
#include "platform/codesign/OpenSsl.h"
#include "platform/core/Mutex.h"
#include "platform/core/SystemPath.h"

namespace platform::codesign {

namespace {

// Path (relative to the root, as dpkg writes it) to recorded MD5 hex. Built
// on first use and again when the database folder changes (dpkg adds or
// renames files there on every install, upgrade and removal).
// Checks on any thread look files up.
struct PackageIndex {
  platform::Mutex mutex;
  std::string folder QX_GUARDED_BY(mutex);
  timespec modified QX_GUARDED_BY(mutex) = {};
  std::unordered_map<std::string, std::string> digests QX_GUARDED_BY(mutex);

  std::optional<std::string> lookUp(const std::string& relative) QX_EXCLUDES(mutex) {
    std::string current = systemPath("/var/lib/dpkg/info");
    struct stat st {};
    if (::stat(current.c_str(), &st) != 0) return std::nullopt;
    platform::MutexLock lock(mutex);
    if (current != folder || st.st_mtim.tv_sec != modified.tv_sec || st.st_mtim.tv_nsec != modified.tv_nsec) {
      rebuild(current);
      folder = current;
      modified = st.st_mtim;
    }
    auto it = digests.find(relative);
    if (it == digests.end()) return std::nullopt;
    return it->second;
  }

  void rebuild(const std::string& dir) QX_REQUIRES(mutex) {
    digests.clear();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      if (entry.path().extension() != ".md5sums") continue;
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) {
        // "<32 hex digits>  <path without the leading slash>"
        if (line.size() < 35 || line[32] != ' ' || line[33] != ' ') continue;
        digests.emplace(line.substr(34), line.substr(0, 32));
      }
    }
  }
};

PackageIndex& index() {
  static PackageIndex instance;
  return instance;
}

std::optional<std::string> md5Hex(const std::string& path, int fd) {
  UniqueFd own;
  if (fd < 0) {
    // Non-blocking, and regular files only: a FIFO swapped in must not hang the check.
    own.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!own) return std::nullopt;
    struct stat st {};
    if (::fstat(own.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    fd = own.get();
  }
  MdCtxPtr ctx(EVP_MD_CTX_new());
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) == 1;
  // pread: a process's descriptor may be shared by checks on several threads.
  std::vector<unsigned char> buffer(1 << 16);
  off_t offset = 0;
  while (ok) {
    ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    offset += n;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n));
  }
  unsigned char digest[16];
  unsigned int size = 0;
  ok = ok && EVP_DigestFinal_ex(ctx.get(), digest, &size) == 1;
  if (!ok) return std::nullopt;
  return hexEncode({digest, size});
}

// The names under which dpkg may have recorded a file: the path as given and
// its canonical form, relative to the system root, each also with and without
// the "usr/" of a merged /usr (where /bin is a link to /usr/bin).
std::vector<std::string> candidates(const std::string& path) {
  std::vector<std::string> names;
  std::string root = systemRoot().string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  auto add = [&](std::string p) {
    if (root != "/" && p.rfind(root + "/", 0) == 0) p = p.substr(root.size());
    if (p.empty() || p[0] != '/') return;
    p = p.substr(1);
    for (const std::string& n : {p, p.rfind("usr/", 0) == 0 ? p.substr(4) : "usr/" + p})
      if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  };
  add(std::filesystem::path(path).lexically_normal().string());
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (!ec) add(canonical.string());
  return names;
}

}  // namespace

VendorSeal vendorSeal(const std::string& path, int contentFd) {
  for (const auto& name : candidates(path)) {
    auto recorded = index().lookUp(name);
    if (!recorded) continue;
    auto actual = md5Hex(path, contentFd);
    return actual && *actual == *recorded ? VendorSeal::Intact : VendorSeal::Modified;
  }
  return VendorSeal::NotPackaged;
}

}  // namespace platform::codesign
