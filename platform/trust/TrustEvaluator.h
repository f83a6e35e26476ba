#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/codec/OpenSsl.h"

// The platform's trust evaluation of a server's certificate, on OpenSSL:
// X509_verify_cert with the system's anchors plus anchors of the caller, for
// the SSL server policy and a host name.
namespace platform::trust {

using X509Ptr = platform::X509Ptr;

// The platform's result values, numbered as its callers compare them.
enum class TrustResult : std::uint32_t {
  invalid = 0,
  proceed = 1,
  confirm = 2,
  deny = 3,
  unspecified = 4,  // verified up to an anchor the user never confirmed
  recoverableTrustFailure = 5,
  fatalTrustFailure = 6,
  otherError = 7,
};

// The SSL policy for a server: the certificate must be fit for a TLS server
// and name `host` (a DNS name, or an IPv4 or IPv6 literal). An empty host is
// not checked, as the platform's policy without a name.
struct SslServerPolicy {
  std::string host;
};

struct Evaluation {
  TrustResult result = TrustResult::invalid;
  // The verified chain, leaf first and anchor last; empty when the
  // certificate did not verify.
  std::vector<X509Ptr> chain;
  // OpenSSL's verification error (X509_V_OK when verified) and its text.
  int verifyError = X509_V_OK;
  std::string errorText;
};

class TrustEvaluator {
 public:
  virtual ~TrustEvaluator() = default;
  // Evaluates `leaf`: `untrusted` may complete its chain (the leaf may be
  // among them), which must end at one of the system's anchors or of
  // `anchors`. Nothing when the evaluation could not run (no leaf, out of
  // memory). Safe from several threads at once.
  virtual std::optional<Evaluation> evaluate(X509* leaf, const std::vector<X509*>& untrusted,
                                             const SslServerPolicy& policy,
                                             const std::vector<X509*>& anchors) const = 0;
};

// The real evaluation. The system's anchors are the hashed certificate folder
// (Debian's "/etc/ssl/certs"), resolved through systemPath() at each
// evaluation and read only as far as a chain needs. Any anchor ends a chain,
// also one that is not self-signed, as the platform treats anchors.
class OpenSslTrustEvaluator : public TrustEvaluator {
 public:
  explicit OpenSslTrustEvaluator(std::string systemAnchorsFolder = "/etc/ssl/certs");
  std::optional<Evaluation> evaluate(X509* leaf, const std::vector<X509*>& untrusted,
                                     const SslServerPolicy& policy,
                                     const std::vector<X509*>& anchors) const override;

  // One evaluator with the system's folder, for the process.
  static const OpenSslTrustEvaluator& standard();

 private:
  std::string systemAnchorsFolder_;
};

// Trusted results of the platform's evaluation: proceed, confirm and
// unspecified.
bool isTrustedResult(TrustResult result);

}  // namespace platform::trust
