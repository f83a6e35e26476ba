#include "platform/http/TlsTrust.h"

#include <openssl/ssl.h>

#include "platform/trust/TrustEvaluator.h"

namespace platform::http {

std::vector<platform::X509Ptr> presentedChain(X509_STORE_CTX* store) {
  std::vector<platform::X509Ptr> chain;
  if (STACK_OF(X509)* presented = X509_STORE_CTX_get0_untrusted(store)) {
    for (int i = 0; i < sk_X509_num(presented); ++i) {
      X509* certificate = sk_X509_value(presented, i);
      if (X509_up_ref(certificate) == 1) chain.emplace_back(certificate);
    }
  } else if (X509* leaf = X509_STORE_CTX_get0_cert(store); leaf != nullptr && X509_up_ref(leaf) == 1) {
    chain.emplace_back(leaf);
  }
  return chain;
}

std::string handshakeHost(X509_STORE_CTX* store, const std::string& fallback) {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (ssl != nullptr)
    if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) return name;
  return fallback;
}

bool defaultServerTrust(const platform::trust::ServerTrust& trust, const std::string& host) {
  std::vector<X509*> untrusted;
  for (const auto& certificate : trust.certificates()) untrusted.push_back(certificate.get());
  const auto evaluation = platform::trust::OpenSslTrustEvaluator::standard().evaluate(
      trust.leaf(), untrusted, platform::trust::SslServerPolicy{host}, {});
  return evaluation && platform::trust::isTrustedResult(evaluation->result);
}

CURLcode installCertificateCheck(void* sslContext, int (*verify)(X509_STORE_CTX*, void*), void* data) {
  // The check runs only in the first handshake, while the transfer that
  // made the connection (and `data`) is alive: no renegotiation later.
  SSL_CTX_set_options(static_cast<SSL_CTX*>(sslContext), SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslContext), verify, data);
  return CURLE_OK;
}

}  // namespace platform::http
