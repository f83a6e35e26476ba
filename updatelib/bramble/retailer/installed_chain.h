#pragma once

#include <optional>
#include <string>

#include "updatelib/crypto/X509_certificate.h"

// The chain checks against what is installed with the product: the root
// certificate (bramble::retailer::root_cert_stream) and the revocation lists
// beside it (crl_stream).

// The installed revocation lists. A missing or empty file means no check;
// one that is there but cannot be read gives nothing, so a chain fails rather
// than pass unchecked.
std::optional<std::string> installed_revocation_lists();

// The signer's chain through the intermediates to the root text, with the
// installed revocation lists: 0, or OpenSSL's verification error
// (X509_V_ERR_UNABLE_TO_GET_CRL when the lists cannot be read).
int verify_installed_chain(const crypto::X509_certificate& signer, const std::string& intermediates,
                           const std::string& root);
