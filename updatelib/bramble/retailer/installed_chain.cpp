/*
 * Verifies a signer's certificate chain with the revocation lists installed on the machine, and
 * refuses the chain when those lists exist but cannot be read.
 */
#include "updatelib/bramble/retailer/installed_chain.h"

#include <openssl/x509_vfy.h>

#include "updatelib/bramble/retailer/bramble_system.h"
#include "updatelib/bramble/retailer/retailer.h"
#include "updatelib/bramble/retailer/stream_text.h"

std::optional<std::string> installed_revocation_lists() {
  const bramble::shared_ptr<std::istream> stream = bramble::retailer::crl_stream();
  if (!bramble::stream_ok(stream)) {
    // A missing and an unreadable file both fail stream_ok, so the file's presence decides between
    // no lists and an error.
    if (bramble_system::file_exists(bramble::retailer::certs_path() + L"/qx.crl")) return std::nullopt;
    return std::string();
  }
  return bramble::read_stream_text(*stream);
}

int verify_installed_chain(const crypto::X509_certificate& signer, const std::string& intermediates,
                           const std::string& root) {
  const std::optional<std::string> lists = installed_revocation_lists();
  if (!lists) return X509_V_ERR_UNABLE_TO_GET_CRL;
  return signer.verify_certificate_chain(intermediates, root, *lists);
}
