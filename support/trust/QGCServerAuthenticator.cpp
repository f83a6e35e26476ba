/*
 * Answers server-trust challenges by checking revocation before and after the chain is verified.
 * Set-up loads the revocation list and raw certificate files into members guarded by mutex_, and
 * createCertificateAnchors parses those files into certificates_. For a challenge, decide checks
 * the presented certificates, has the evaluator verify them against the anchors of anchorStore_,
 * and then checks the chain that came back. File reading, logging the outcome and answering the
 * challenge happen outside the lock.
 */
#include "support/trust/QGCServerAuthenticator.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

#include "foundation/extensions/Error.h"
#include "foundation/logger/Logger.h"
#include "platform/codesign/OpenSsl.h"
#include "support/trust/QGCCertificateInfo.h"

namespace support {
namespace fs = std::filesystem;
namespace {

// 1,048,576 bytes, and the limit is exclusive: the largest file accepted has 1,048,575.
constexpr std::uintmax_t kMaxCertificateFileSize = 1 << 20;
constexpr std::size_t kMaxCertificatesPerFolder = 20;

// The anchors of the first decision of the process are built once, whichever
// authenticator makes it.
std::once_flag anchorsOnce;

}  // namespace

QGCServerAuthenticator::QGCServerAuthenticator(
    std::shared_ptr<platform::certstore::CertificateStore> anchorStore,
    const platform::trust::TrustEvaluator& evaluator)
    : anchorStore_(std::move(anchorStore)), evaluator_(evaluator) {}

std::shared_ptr<platform::certstore::CertificateStore> QGCServerAuthenticator::serverCertificateStore() {
  return platform::certstore::FolderCertificateStore::forLabel(kServerCertLabel);
}

void QGCServerAuthenticator::loadRevocationList(const std::string& path) {
  // The file is read before the lock is taken, so only the pointer swap holds up other threads.
  // Anyone still holding the former list keeps it alive.
  auto list = std::make_shared<const QGCRevocationList>(path);
  platform::MutexLock lock(mutex_);
  revocationList_ = std::move(list);
}

bool QGCServerAuthenticator::isCertificateFileAttributesValid(const std::string& path) const {
  struct stat st {};
  // lstat does not follow links, so a symbolic link is seen as such and fails the regular-file
  // test below, whatever it points to.
  if (::lstat(path.c_str(), &st) != 0) {
    const auto error = foundation::fileReadError(errno, path);
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Unable to aquire attributes of %s; error: %s", path.c_str(),
               error.localizedDescription.c_str());
    return false;
  }
  // No system call failed here, so there is no errno to describe and the log line carries
  // "(null)".
  if (!S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) >= kMaxCertificateFileSize) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Unable to aquire attributes of %s; error: %s", path.c_str(),
               "(null)");
    return false;
  }
  return true;
}

void QGCServerAuthenticator::loadCertificates(const std::string& folder) {
  if (folder.empty()) return;
  std::vector<std::vector<std::uint8_t>> kept;
  std::error_code ec;
  // Errors arrive in ec instead of being thrown and end the loop; files read until then are kept.
  // The order of a directory listing is unspecified, so in a larger folder it is not fixed which
  // files make up the 20.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Counts files actually kept, so skipped entries do not use up the limit.
    if (kept.size() == kMaxCertificatesPerFolder) break;
    const std::string path = it->path().string();
    // The comparison is case-sensitive, so "a.DER" is skipped. Testing the extension first also
    // avoids error lines about unrelated files.
    if (it->path().extension() != ".der" || !isCertificateFileAttributesValid(path)) continue;
    // Read with the size limit again: the file may have grown since.
    auto bytes = platform::codesign::readFile(path, kMaxCertificateFileSize - 1);
    if (!bytes) continue;
    QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "Reading certificate from: %s", path.c_str());
    kept.emplace_back(bytes->begin(), bytes->end());
  }
  // The lock covers just the append, after the reading is done.
  platform::MutexLock lock(mutex_);
  for (auto& data : kept) certificateData_.push_back(std::move(data));
}

bool QGCServerAuthenticator::isRevoked(X509* certificate) const {
  // Taking a shared copy under the lock lets the lookup run without it, and the list survives a
  // reload in the meantime.
  std::shared_ptr<const QGCRevocationList> list;
  {
    platform::MutexLock lock(mutex_);
    list = revocationList_;
  }
  return list && list->isCertificateAuthorityRevoked(certificate);
}

void QGCServerAuthenticator::createCertificateAnchors() {
  platform::MutexLock lock(mutex_);
  // Later calls stop here, even if the first found no data. Whatever is loaded afterwards stays in
  // certificateData_.
  if (certificatesBuilt_) return;
  certificatesBuilt_ = true;
  for (const auto& data : certificateData_) {
    // d2i_X509 advances the pointer it is given, so it gets a separate cursor.
    const unsigned char* cursor = data.data();
    X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(data.size())));
    if (!certificate) continue;  // not a certificate: nothing to keep
    // The list has to be loaded before this runs; without one, no authority is left out.
    if (revocationList_ && revocationList_->isCertificateAuthorityRevoked(certificate.get())) {
      QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "Excluding revoked CA");
      continue;
    }
    certificates_.push_back(std::move(certificate));
  }
  certificateData_.clear();
}

bool QGCServerAuthenticator::canAuthenticateAgainstProtectionSpace(
    const platform::http::ProtectionSpace& space) {
  return space.authenticationMethod == platform::http::kAuthenticationMethodServerTrust;
}

// A certificate whose signature cannot be read cannot be checked against the
// list, so it is not trusted either.
bool QGCServerAuthenticator::chainIsUnrevoked(const platform::trust::ServerTrust& trust) const {
  // The loop would accept an empty chain without having checked anything.
  if (trust.certificates().empty()) return false;
  for (const auto& certificate : trust.certificates()) {
    const bool revoked = revocationList_ && revocationList_->isCertificateRevoked(certificate.get());
    // The signature test also applies when no list is loaded.
    if (revoked || !QGCCertificateInfo::signatureStringFromCertRef(certificate.get())) return false;
  }
  return true;
}

// Works on the chain the evaluator built, which can contain an anchor the server did not send. It
// asks the authority list, whereas chainIsUnrevoked asks the certificate list.
bool QGCServerAuthenticator::verifiedChainHasNoRevokedAuthority(const std::vector<X509Ptr>& chain) const {
  for (const auto& certificate : chain) {
    if (revocationList_ && revocationList_->isCertificateAuthorityRevoked(certificate.get())) return false;
    if (!QGCCertificateInfo::signatureStringFromCertRef(certificate.get())) return false;
  }
  return true;
}

bool QGCServerAuthenticator::decide(const platform::http::AuthenticationChallenge& challenge) {
  const platform::trust::ServerTrust* trust = challenge.serverTrust();
  if (trust == nullptr || !chainIsUnrevoked(*trust)) return false;

  // This vector owns the references; anchorPointers only borrows them, so it must live until
  // evaluate has returned.
  std::vector<X509Ptr> anchors = anchorStore_ ? anchorStore_->certificates() : std::vector<X509Ptr>();
  std::vector<X509*> anchorPointers;
  for (const auto& anchor : anchors) anchorPointers.push_back(anchor.get());
  std::vector<X509*> presented;
  for (const auto& certificate : trust->certificates()) presented.push_back(certificate.get());

  const auto evaluation =
      evaluator_.evaluate(trust->leaf(), presented,
                          platform::trust::SslServerPolicy{challenge.protectionSpace().host}, anchorPointers);
  // A missing evaluation counts as a refusal, just like an untrusted result.
  if (!evaluation || !platform::trust::isTrustedResult(evaluation->result)) return false;
  return verifiedChainHasNoRevokedAuthority(evaluation->chain);
}

void QGCServerAuthenticator::verifyServerAuthenticationForChallenge(
    platform::http::AuthenticationChallenge& challenge) {
  // createCertificateAnchors takes mutex_ itself, so it has to run before the lock below.
  std::call_once(anchorsOnce, [this] { createCertificateAnchors(); });
  // Leaves isTrusted_ as the previous decision set it.
  if (!canAuthenticateAgainstProtectionSpace(challenge.protectionSpace())) {
    challenge.continueWithoutCredentialForAuthenticationChallenge();
    return;
  }
  // The local copy carries this call's outcome past the lock; isTrusted_ may already belong to
  // another thread's decision by the time the challenge is answered.
  bool trusted = false;
  {
    platform::MutexLock lock(mutex_);
    trusted = decide(challenge);
    isTrusted_ = trusted;
  }
  QUARIX_LOG(platform::ASL_LEVEL_NOTICE, "%s",
             trusted ? "Server connection successfully validated" : "Server connection failed validation");
  if (trusted)
    challenge.useCredential();
  else
    challenge.cancelAuthenticationChallenge();
}

std::vector<QGCServerAuthenticator::X509Ptr> QGCServerAuthenticator::certificates() const {
  platform::MutexLock lock(mutex_);
  std::vector<X509Ptr> copies;
  // Each returned pointer owns a reference of its own, so it stays valid after the authenticator
  // is gone.
  for (const auto& certificate : certificates_)
    if (X509_up_ref(certificate.get()) == 1) copies.emplace_back(certificate.get());
  return copies;
}

std::vector<std::vector<std::uint8_t>> QGCServerAuthenticator::certificateData() const {
  platform::MutexLock lock(mutex_);
  return certificateData_;
}

bool QGCServerAuthenticator::isTrusted() const {
  platform::MutexLock lock(mutex_);
  return isTrusted_;
}

std::shared_ptr<const QGCRevocationList> QGCServerAuthenticator::revocationList() const {
  platform::MutexLock lock(mutex_);
  return revocationList_;
}

}  // namespace support
