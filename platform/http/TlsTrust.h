#pragma once

#include <openssl/x509_vfy.h>

#include <string>
#include <vector>

#include "platform/codec/OpenSsl.h"
#include "platform/http/Curl.h"
#include "platform/trust/ServerTrust.h"

// What the clients of this folder ask of a TLS handshake: the certificates
// the server presented, the name the handshake was made for, and the
// platform's default judgement of them.
namespace platform::http {

// The presented chain (leaf first), each certificate with a reference of its own.
std::vector<platform::X509Ptr> presentedChain(X509_STORE_CTX* store);

// The server name the handshake asked for (SNI), else `fallback`.
std::string handshakeHost(X509_STORE_CTX* store, const std::string& fallback);

// The platform's default evaluation: the system's anchors and the host name.
bool defaultServerTrust(const platform::trust::ServerTrust& trust, const std::string& host);

// Installs `verify` as the certificate check of libcurl's TLS context: the
// callback of CURLOPT_SSL_CTX_FUNCTION, with CURLOPT_SSL_CTX_DATA handed to
// `verify` as its data.
CURLcode installCertificateCheck(void* sslContext, int (*verify)(X509_STORE_CTX*, void*), void* data);

}  // namespace platform::http
