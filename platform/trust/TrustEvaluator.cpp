/*
 * Verifies a server certificate with OpenSSL and translates the outcome into the platform's result
 * values. Each evaluation builds its own store, stack of untrusted certificates and context, so
 * concurrent calls share just the evaluator's constant folder name. Anchors go into the store, the
 * policy is applied to the initialized context, and then the chain is verified. An empty optional
 * means that the evaluation could not be carried out, while a rejected certificate gives an
 * Evaluation with a failure result.
 */
#include "platform/trust/TrustEvaluator.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "platform/core/SystemPath.h"

namespace platform::trust {
namespace {

// The buffer holds the 16 bytes of an IPv6 address; an IPv4 address needs 4.
bool isIpLiteral(const std::string& host) {
  unsigned char address[16];
  return ::inet_pton(AF_INET, host.c_str(), address) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// A chain that cannot be right whatever the user says is fatal; one that a
// user could still accept (unknown anchor, expired, wrong name) recoverable.
TrustResult failureResult(int error) {
  switch (error) {
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_INVALID_EXTENSION:
    case X509_V_ERR_CERT_REVOKED:
      return TrustResult::fatalTrustFailure;
    default:
      return TrustResult::recoverableTrustFailure;
  }
}

bool applyPolicy(X509_VERIFY_PARAM* param, const SslServerPolicy& policy) {
  if (X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER) != 1) return false;
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
  if (policy.host.empty()) return true;
  if (isIpLiteral(policy.host)) return X509_VERIFY_PARAM_set1_ip_asc(param, policy.host.c_str()) == 1;
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return X509_VERIFY_PARAM_set1_host(param, policy.host.c_str(), policy.host.size()) == 1;
}

}  // namespace

bool isTrustedResult(TrustResult result) {
  return result == TrustResult::proceed || result == TrustResult::confirm ||
         result == TrustResult::unspecified;
}

OpenSslTrustEvaluator::OpenSslTrustEvaluator(std::string systemAnchorsFolder)
    : systemAnchorsFolder_(std::move(systemAnchorsFolder)) {}

const OpenSslTrustEvaluator& OpenSslTrustEvaluator::standard() {
  static const OpenSslTrustEvaluator evaluator;
  return evaluator;
}

std::optional<Evaluation> OpenSslTrustEvaluator::evaluate(X509* leaf, const std::vector<X509*>& untrusted,
                                                          const SslServerPolicy& policy,
                                                          const std::vector<X509*>& anchors) const {
  if (leaf == nullptr) return std::nullopt;
  X509StorePtr store(X509_STORE_new());
  X509StackPtr others(sk_X509_new_null());
  X509StoreCtxPtr context(X509_STORE_CTX_new());
  if (!store || !others || !context) return std::nullopt;

  // A folder that is missing or unreadable simply adds no anchors.
  if (!systemAnchorsFolder_.empty()) {
    const std::string folder = systemPath(systemAnchorsFolder_);
    X509_STORE_load_path(store.get(), folder.c_str());
  }
  for (X509* anchor : anchors)
    if (anchor != nullptr && X509_STORE_add_cert(store.get(), anchor) != 1) {
      // The same anchor twice is no failure.
      const unsigned long reason = ERR_peek_last_error();
      ERR_clear_error();
      if (ERR_GET_REASON(reason) != X509_R_CERT_ALREADY_IN_HASH_TABLE) return std::nullopt;
    }
  for (X509* certificate : untrusted) {
    // Pushing takes no reference of its own, so one is added first and given back if the push
    // fails. Null entries are skipped.
    if (certificate == nullptr || X509_up_ref(certificate) != 1) continue;
    if (sk_X509_push(others.get(), certificate) <= 0) {
      X509_free(certificate);
      return std::nullopt;
    }
  }

  if (X509_STORE_CTX_init(context.get(), store.get(), leaf, others.get()) != 1) return std::nullopt;
  // The parameters belong to the context and are set up by its initialization, hence this order.
  if (!applyPolicy(X509_STORE_CTX_get0_param(context.get()), policy)) return std::nullopt;

  Evaluation evaluation;
  const int verified = X509_verify_cert(context.get());
  // Errors left in the thread's queue could be mistaken for failures of a later OpenSSL call.
  ERR_clear_error();
  if (verified < 0) return std::nullopt;
  evaluation.verifyError = X509_STORE_CTX_get_error(context.get());
  evaluation.errorText = X509_verify_cert_error_string(evaluation.verifyError);
  if (verified == 1) {
    evaluation.result = TrustResult::unspecified;
    // The returned stack owns a reference to each certificate; shifting them out hands those
    // references to evaluation.chain.
    X509StackPtr chain(X509_STORE_CTX_get1_chain(context.get()));
    if (!chain) return std::nullopt;
    while (sk_X509_num(chain.get()) > 0) evaluation.chain.emplace_back(sk_X509_shift(chain.get()));
  } else {
    evaluation.result = failureResult(evaluation.verifyError);
  }
  return evaluation;
}

}  // namespace platform::trust
