/*
 * Wraps the libcrypto calls that the manifest check needs: digests, the signature, base64 and PEM
 * decoding, and the certificate path. Smart pointers own the OpenSSL objects, and raw pointers
 * passed in remain the caller's. Failures leave two kinds of shared trace: OpenSSL's error queue,
 * which ve_crypt prints later, and the CertificateTracker, which verify_callback fills while
 * X509_verify_cert runs. The path check clears that tracker first and reads it afterwards, so two
 * checks must not overlap.
 */
#include "updated/verifier/VerificationToolCrypto.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <array>

#include "platform/codec/Hex.h"
#include "updated/verifier/VerifyExceptions.h"

namespace VerificationToolCrypto {
namespace {

using verify_exceptions::ve_badcert;
using verify_exceptions::ve_crypt;
using verify_exceptions::ve_file;

// SHA-1 updates from a stream; false when the digest cannot be computed.
bool digestStream(std::istream& stream, EVP_MD_CTX* context) {
  std::array<char, 4096> piece{};
  while (stream) {
    stream.read(piece.data(), piece.size());
    // The last read usually comes up short and sets the fail bit, yet its bytes count. A stream of
    // 5000 bytes gives 4096 and then 904, and the loop ends after that.
    const std::streamsize got = stream.gcount();
    if (got > 0 && EVP_DigestUpdate(context, piece.data(), static_cast<std::size_t>(got)) != 1) return false;
  }
  return true;
}

std::string commonNameOf(X509* certificate) {
  std::array<char, 1024> line{};
  X509_NAME_oneline(X509_get_subject_name(certificate), line.data(), static_cast<int>(line.size()));
  const std::string subject(line.data());
  const std::size_t at = subject.find("CN=");
  // A subject without a common name is named by its whole one-line form.
  if (at == std::string::npos) return subject;
  // The one-line form separates fields by slashes. In "/O=Example/CN=Signer/OU=Test" the "CN=" is
  // at 11 and the next slash at 20, so 20 - 11 - 3 = 6 characters are taken: "Signer".
  const std::size_t end = subject.find('/', at + 3);
  return subject.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3);
}

}  // namespace

int verify_signature(std::istream& stream, const std::vector<std::uint8_t>& signature, EVP_PKEY* key) {
  platform::MdCtxPtr context(EVP_MD_CTX_new());
  // Setup and digest errors answer -1, so that the caller can tell them from a signature that does
  // not match, which is 0.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha1(), nullptr, key) != 1) return -1;
  if (!digestStream(stream, context.get())) return -1;
  return EVP_DigestVerifyFinal(context.get(), signature.data(), signature.size());
}

std::string MakeErrString(X509_STORE_CTX* context, std::string* commonName) {
  std::string text = X509_verify_cert_error_string(X509_STORE_CTX_get_error(context));
  // The certificate is borrowed from the context and can be null; the text then has no name and
  // `commonName` is left as it was.
  if (X509* current = X509_STORE_CTX_get_current_cert(context)) {
    const std::string name = commonNameOf(current);
    text += "; " + name;
    if (commonName != nullptr) *commonName = name;
  }
  return text;
}

// Returns `ok` unchanged, so it records failures but never overrides one. The 0 it hands back
// makes OpenSSL stop at the first problem.
int verify_callback(int ok, X509_STORE_CTX* context) {
  if (ok != 0) return ok;
  auto& tracker = verify_exceptions::CertificateTracker::GetInstance();
  if (context == nullptr) {
    tracker.AddProblem("OpenSSL store not available.", {});
    return ok;
  }
  std::string name;
  const std::string problem = MakeErrString(context, &name);
  tracker.AddProblem(problem, name);
  return ok;
}

bool verify_certificate_path(X509* signer, const std::string& rootPath, const std::vector<X509*>& chain,
                             const std::string& crlPath) {
  platform::X509StackPtr untrusted(sk_X509_new_null());
  if (!untrusted) throw ve_crypt("Error creating X509_STORE object");
  for (X509* certificate : chain) {
    // The stack gets a reference of its own to each certificate, so the caller's pointers stay
    // valid. When the push fails, that reference has no owner yet and is released by hand.
    if (X509_up_ref(certificate) != 1) throw ve_crypt("Decoding certificate in chain");
    if (sk_X509_push(untrusted.get(), certificate) == 0) {
      X509_free(certificate);
      throw ve_crypt("Decoding certificate in chain");
    }
  }
  platform::X509StorePtr store(X509_STORE_new());
  if (!store) throw ve_crypt("Error creating X509_STORE object");
  // Has to be set before X509_STORE_CTX_init, which copies the callback from the store into the
  // context.
  X509_STORE_set_verify_cb(store.get(), verify_callback);
  if (X509_STORE_load_file(store.get(), rootPath.c_str()) != 1)
    throw ve_crypt("Error loading trusted certificates file");
  // The lookup belongs to the store and is not freed here.
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store.get(), X509_LOOKUP_file());
  if (lookup == nullptr) throw ve_crypt("Error creating X509_LOOKUP object");
  if (!crlPath.empty()) {
    struct stat status {};
    if (::stat(crlPath.c_str(), &status) != 0) throw ve_file(3, crlPath);
    // A file of zero length would load no list and count as an error below, so it is told apart by
    // its size and leaves revocation checking off.
    if (status.st_size > 0) {
      if (X509_load_crl_file(lookup, crlPath.c_str(), X509_FILETYPE_PEM) <= 0) throw ve_file(3, crlPath);
      // CRL_CHECK alone covers only the signer; CRL_CHECK_ALL extends it to the whole chain, so
      // the file needs a list from each issuer on the path.
      X509_STORE_set_flags(store.get(), X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    }
  }
  platform::X509StoreCtxPtr context(X509_STORE_CTX_new());
  if (!context) throw ve_crypt("Error creating X509_STORE_CTX object");
  if (X509_STORE_CTX_init(context.get(), store.get(), signer, untrusted.get()) != 1)
    throw ve_crypt("Error initialising verification context");
  // Drops what an earlier check left behind; otherwise its subjects would appear in this check's
  // exception.
  verify_exceptions::CertificateTracker::GetInstance().Clear();
  const int verified = X509_verify_cert(context.get());
  if (verified == 1) return true;
  // Zero means that the path was refused, and a negative result that the check itself could not be
  // carried out.
  if (verified == 0) throw ve_badcert(verify_exceptions::CertificateTracker::GetInstance().subjects());
  throw ve_crypt("Verifying certificate");
}

// A read of fewer than 512 bytes, 0 and errors included, ends the loop. For 1000 bytes the reads
// give 512 and 488; for exactly 512 a second read is needed to see the end.
std::vector<std::uint8_t> BIO_read_all(BIO* bio) {
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, 512> piece{};
  for (;;) {
    const int got = BIO_read(bio, piece.data(), static_cast<int>(piece.size()));
    if (got > 0) bytes.insert(bytes.end(), piece.begin(), piece.begin() + got);
    if (got < static_cast<int>(piece.size())) break;
  }
  return bytes;
}

std::vector<std::uint8_t> base64_decode(const std::string& text) {
  // The memory BIO reads the text in place without copying, so `text` must stay alive until the
  // decoding is done.
  platform::BioPtr source(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  BIO* filter = BIO_new(BIO_f_base64());
  if (!source || filter == nullptr) {
    // Nothing owns the filter yet, so it is freed by hand; BIO_free accepts null, and `source`
    // frees itself.
    BIO_free(filter);
    return {};
  }
  // The filter owns the source from here; freeing the chain frees both.
  platform::BioPtr chain(BIO_push(filter, source.release()));
  return BIO_read_all(chain.get());
}

platform::X509Ptr X509_decode(const std::string& pem) {
  platform::BioPtr source(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!source) return nullptr;
  // A failed parse gives null and leaves its reasons in OpenSSL's error queue, where the caller's
  // ve_crypt picks them up.
  return platform::X509Ptr(PEM_read_bio_X509(source.get(), nullptr, nullptr, nullptr));
}

std::vector<std::uint8_t> sha1(std::istream& stream) {
  platform::MdCtxPtr context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1) return {};
  if (!digestStream(stream, context.get())) return {};
  // Starts at the largest digest size that OpenSSL has and is cut to the size reported, 20 bytes
  // for SHA-1.
  std::vector<std::uint8_t> digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1) return {};
  digest.resize(size);
  return digest;
}

// verify_file compares this as text with a checksum read as 0-9 and a-f, so the letter case
// matters.
std::string sha1_hex(std::istream& stream) { return hex(sha1(stream)); }

std::string hex(const std::vector<std::uint8_t>& bytes) { return platform::hexEncode(bytes); }

}  // namespace VerificationToolCrypto
