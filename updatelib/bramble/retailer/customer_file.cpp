/*
 * Splits a downloaded customer file into body, signature and two certificates, and checks the
 * signed kind. The constructor only cuts the text at the marker lines; verify later works on the
 * stored pieces, from the body's signature to the installed root and the certificate chain.
 * Splitting checks no signature, so a caller that needs that answer must call verify as well.
 */
#include "updatelib/bramble/retailer/customer_file.h"

#include <stdexcept>

#include "updatelib/bramble/retailer/installed_chain.h"
#include "updatelib/bramble/retailer/retailer.h"
#include "updatelib/bramble/retailer/stream_text.h"
#include "updatelib/crypto/X509_certificate.h"
#include "updatelib/crypto/public_key.h"

namespace {

// The newlines belong to the marker, so it matches only as a whole line with text before it.
const std::string kBeginSignature = "\n-----BEGIN SIGNATURE-----\n";
const std::string kEndSignature = "\n-----END SIGNATURE-----\n";
const std::string kBeginCertificate = "\n-----BEGIN CERTIFICATE-----\n";
const std::string kEndCertificate = "\n-----END CERTIFICATE-----\n";

// A from of npos stands for an earlier marker that was not found and ends in the same exception.
// The message drops the newline at either end of the marker.
std::size_t find_marker(const std::string& text, const std::string& marker, std::size_t from) {
  const std::size_t at = from == std::string::npos ? std::string::npos : text.find(marker, from);
  if (at == std::string::npos)
    throw std::out_of_range("customer file: missing \"" + marker.substr(1, marker.size() - 2) + "\"");
  return at;
}

}  // namespace

customer_file::customer_file(const std::string& text) {
  const std::size_t begin_signature = text.find(kBeginSignature);
  if (begin_signature == std::string::npos) {
    body_ = text;
    return;
  }
  // The body keeps the newline that opens the block.
  body_ = text.substr(0, begin_signature + 1);
  // Each search starts where the marker before it was found.
  const std::size_t end_signature = text.find(kEndSignature, begin_signature);
  const std::size_t signature_start = begin_signature + kBeginSignature.size();
  // Without an end marker the rest of the text is taken, but the loop below then starts from npos
  // and throws.
  signature_ = end_signature == std::string::npos
                   ? text.substr(signature_start)
                   : text.substr(signature_start, end_signature - signature_start);
  std::size_t from = end_signature;
  for (std::string* certificate : {&signer_, &intermediate_}) {
    const std::size_t begin = find_marker(text, kBeginCertificate, from);
    const std::size_t end = find_marker(text, kEndCertificate, begin);
    *certificate = text.substr(begin, end + kEndCertificate.size() - begin);
    // Neighbouring markers share one newline: the last character of this end marker is the first
    // of the next begin marker. A search starting behind the end marker would miss it.
    from = end;
  }
  signed_ = true;
}

void customer_file::verify() const {
  if (!signed_) return;
  const crypto::X509_certificate signer(signer_);
  // The signature comes before the root is opened, so a changed body is reported as such even when
  // no root is installed.
  if (!signer.make_public_key()->verify_signature(body_, signature_))
    throw bramble::detailed_exception("Bad KCX signature.");
  const bramble::shared_ptr<std::istream> root = bramble::retailer::root_cert_stream();
  if (!bramble::stream_ok(root)) throw bramble::detailed_exception("Unable to open root certificate");
  // A root that opens but gives no text is passed on as empty text; 0 is the only result accepted.
  const int chain =
      verify_installed_chain(signer, intermediate_, bramble::read_stream_text(*root).value_or(""));
  if (chain != 0)
    throw bramble::detailed_exception("Bad certificate chain for KCX.",
                                      {{"Error Explanation", crypto::verification_error_text(chain)}});
}

namespace bramble {

customer_file_authentication_error::customer_file_authentication_error(const std::string& url)
    : authentication_error(url) {
  error_message("Couldn't find KCX for user. URL was: " + url);
}

}  // namespace bramble
