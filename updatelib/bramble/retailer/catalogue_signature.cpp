#include "updatelib/bramble/retailer/catalogue_signature.h"

#include <optional>

#include "updatelib/bramble/retailer/catalogue_document_handlers.h"
#include "updatelib/bramble/retailer/exception.h"
#include "updatelib/bramble/retailer/installed_chain.h"
#include "updatelib/bramble/retailer/read_and_parse_cdn_file.h"
#include "updatelib/bramble/retailer/retailer.h"
#include "updatelib/bramble/retailer/stream_text.h"
#include "updatelib/crypto/X509_certificate.h"

namespace {

// The whole text of an installed file; empty when it is missing.
std::optional<std::string> installed_text(const bramble::shared_ptr<std::istream>& stream) {
  if (!bramble::stream_ok(stream)) return std::string();
  return bramble::read_stream_text(*stream);
}

int verify_chain(const crypto::X509_certificate& signer, const signature_handler& signature) {
  const std::string root = installed_text(bramble::retailer::root_cert_stream()).value_or(std::string());
  return verify_installed_chain(signer, signature.intermediate_certificates(), root);
}

}  // namespace

void verify_catalogue_signature(const bramble::package_source& source, const std::wstring& catalogue_document,
                                const std::wstring& signature_document) {
  signature_handler signature;
  read_and_parse_cdn_file(signature_document, signature, source);
  const crypto::X509_certificate signer(signature.signing_certificate());
  const bramble::shared_ptr<crypto::public_key> key = signer.make_public_key();

  const bramble::detailed_exception::wdetails_type documents = {{"Catalogue", catalogue_document},
                                                                {"Signature", signature_document}};
  {
    const bramble::shared_ptr<std::istream> stream =
        source.read_stream(bramble::file_location(catalogue_document));
    if (!bramble::stream_ok(stream)) throw bramble::stream_exception(catalogue_document);
    if (!key->verify_signature(*stream, signature.signature()))
      throw bramble::detailed_exception("Bad catalogue signature.", documents);
  }

  const int chain = verify_chain(signer, signature);
  if (chain != 0) {
    throw bramble::detailed_exception(
        "Bad certificate chain.", {{"Error Explanation", crypto::verification_error_text(chain)}}, documents);
  }
}
