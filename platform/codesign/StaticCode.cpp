#include "platform/codesign/StaticCode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <filesystem>

#include "platform/codesign/CodeDigest.h"
#include "platform/codesign/DetachedSignature.h"
#include "platform/codesign/VendorSeal.h"
#include "platform/core/Mutex.h"
#include "platform/core/SystemPath.h"
#include "platform/settings/InstallSettings.h"
#include "platform/system/ProcessInfo.h"

namespace platform::codesign {

namespace {

// Far more than a signature with its chain needs: a larger file is damaged,
// and is never read whole.
constexpr size_t kMaxSignatureSize = 1 << 20;

// The chain must lead from the leaf, through CA certificates, to its own
// self-signed last certificate. Which root is acceptable is the requirement's
// business ("anchor ..."). Validity periods are not checked: a signature has
// no trusted time stamp, and code signed while its certificate was current
// stays valid.
bool chainIsSound(const std::vector<X509Ptr>& chain) {
  if (chain.empty()) return false;
  X509* root = chain.back().get();
  if (X509_check_issued(root, root) != X509_V_OK) return false;
  X509StorePtr store(X509_STORE_new());
  X509StackPtr untrusted(sk_X509_new_null());
  X509StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!store || !untrusted || !ctx || X509_STORE_add_cert(store.get(), root) != 1) return false;
  // The stack owns what it holds: each certificate gets a reference of its own.
  for (size_t i = 1; i + 1 < chain.size(); ++i) {
    if (X509_up_ref(chain[i].get()) != 1) return false;
    if (sk_X509_push(untrusted.get(), chain[i].get()) <= 0) {
      X509_free(chain[i].get());
      return false;
    }
  }
  if (X509_STORE_CTX_init(ctx.get(), store.get(), chain.front().get(), untrusted.get()) != 1) return false;
  // The root is the anchor of this check, and OpenSSL takes an anchor's own
  // signature on trust unless asked: a root whose self-signature is damaged
  // is no root at all.
  X509_STORE_CTX_set_flags(
      ctx.get(), X509_V_FLAG_NO_CHECK_TIME | X509_V_FLAG_X509_STRICT | X509_V_FLAG_CHECK_SS_SIGNATURE);
  if (X509_verify_cert(ctx.get()) != 1) return false;
  // Requirements name certificates by their place in the listed chain, so the
  // listed chain must be exactly the path that was verified: an extra or
  // reordered certificate would otherwise stand where a requirement looks.
  STACK_OF(X509)* verified = X509_STORE_CTX_get0_chain(ctx.get());
  if (verified == nullptr || sk_X509_num(verified) != static_cast<int>(chain.size())) return false;
  for (size_t i = 0; i < chain.size(); ++i)
    if (X509_cmp(sk_X509_value(verified, static_cast<int>(i)), chain[i].get()) != 0) return false;
  return true;
}

bool signatureMatches(const DetachedSignature& sig) {
  EVP_PKEY* key = X509_get0_pubkey(sig.chain.front().get());
  if (key == nullptr) return false;
  std::string message = DetachedSignature::signedMessage(sig.identifier, sig.digest);
  MdCtxPtr ctx(EVP_MD_CTX_new());
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
         EVP_DigestVerify(ctx.get(), sig.signature.data(), sig.signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace

std::vector<Sha256> makerRootFingerprints() {
  std::string file = installSetting("codesign", "MakerRootCertificate", systemPath(kMakerRootCertificatePlace));
  struct stat st {};
  if (file.empty() || ::stat(file.c_str(), &st) != 0) return {};
  // The PEM file is parsed again only when it changes; checks on any thread share it.
  struct Cache {
    platform::Mutex mutex;
    std::string file QX_GUARDED_BY(mutex);
    timespec time QX_GUARDED_BY(mutex) = {};
    off_t size QX_GUARDED_BY(mutex) = -1;
    std::vector<Sha256> roots QX_GUARDED_BY(mutex);
  };
  static Cache cache;
  platform::MutexLock lock(cache.mutex);
  if (file != cache.file || st.st_size != cache.size || st.st_mtim.tv_sec != cache.time.tv_sec ||
      st.st_mtim.tv_nsec != cache.time.tv_nsec) {
    std::vector<Sha256> roots;
    if (auto text = readFile(file))
      for (const auto& cert : readCertificates(*text)) roots.push_back(certificateFingerprint(cert.get()));
    cache.file = file;
    cache.size = st.st_size;
    cache.time = st.st_mtim;
    cache.roots = std::move(roots);
  }
  return cache.roots;
}

int StaticCode::createWithPath(const std::string& path, std::unique_ptr<StaticCode>& out) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
    return errSecCSStaticCodeNotFound;
  out.reset(new StaticCode);
  out->path_ = path;
  out->bundle_ = S_ISDIR(st.st_mode);
  return errSecSuccess;
}

int StaticCode::createWithPid(pid_t pid, std::unique_ptr<StaticCode>& out) {
  auto path = processExecutablePath(pid);
  if (!path) return errSecCSNoSuchCode;
  int fd = ::open(("/proc/" + std::to_string(pid) + "/exe").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errSecCSNoSuchCode;
  // The link may have changed between the two reads (pid reuse); they must agree.
  auto again = processExecutablePath(pid);
  if (!again || *again != *path) {
    ::close(fd);
    return errSecCSNoSuchCode;
  }
  std::string name = *path;
  const std::string deleted = " (deleted)";
  if (name.size() > deleted.size() &&
      name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0)
    name.resize(name.size() - deleted.size());
  out.reset(new StaticCode);
  out->path_ = name;
  out->fd_ = fd;
  return errSecSuccess;
}

int StaticCode::createWithFile(const std::string& path, int fd, std::unique_ptr<StaticCode>& out) {
  struct stat st {};
  if (path.empty() || fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return errSecCSStaticCodeNotFound;
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return errSecCSStaticCodeNotFound;
  out.reset(new StaticCode);
  out->path_ = path;
  out->fd_ = own;
  return errSecSuccess;
}

StaticCode::~StaticCode() {
  if (fd_ >= 0) ::close(fd_);
}

int StaticCode::checkValidity(uint32_t /*flags*/, const Requirement* requirement) const {
  CodeFacts facts;
  const std::string signatureFile = signaturePath(path_, bundle_);
  auto text = readFile(signatureFile, kMaxSignatureSize);
  std::optional<DetachedSignature> sig;
  struct stat st {};
  if (!text && ::stat(signatureFile.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    return errSecCSSignatureFailed;  // a signature file, but not one we can read or would
  }
  if (!text) {
    if (bundle_) return errSecCSUnsigned;
    switch (vendorSeal(path_, fd_)) {
      case VendorSeal::NotPackaged:
        return errSecCSUnsigned;
      case VendorSeal::Modified:
        return errSecCSSignatureFailed;
      case VendorSeal::Intact:
        facts.vendorSealed = true;
        break;
    }
  } else {
    sig = DetachedSignature::parse(*text);
    if (!sig) return errSecCSSignatureFailed;
    std::optional<Sha256> digest;
    if (bundle_) {
      digest = bundleDigest(path_);
    } else if (fd_ >= 0) {
      digest = fdDigest(fd_);
    } else {
      digest = fileDigest(path_);
    }
    if (!digest) return errSecCSBadResource;
    if (*digest != sig->digest || !signatureMatches(*sig) || !chainIsSound(sig->chain))
      return errSecCSSignatureFailed;
    for (const auto& cert : sig->chain) facts.chain.push_back(cert.get());
    facts.identifier = sig->identifier;
  }
  if (requirement == nullptr) return errSecSuccess;
  facts.makerRoots = makerRootFingerprints();
  return requirement->evaluate(facts) ? errSecSuccess : errSecCSReqFailed;
}

}  // namespace platform::codesign
