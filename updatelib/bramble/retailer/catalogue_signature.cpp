/*
 * Checks that a catalogue document is signed by a certificate that chains to the installed root,
 * and throws when it is not. The signature document supplies the signature and certificates, the
 * catalogue is read as one text, and then the signature and the chain are checked in turn. Both
 * public functions share one routine; the one with a memo can skip the checks for inputs that have
 * passed before.
 */
#include "updatelib/bramble/retailer/catalogue_signature.h"

#include <openssl/x509_vfy.h>

#include <initializer_list>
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
  // A missing file counts as empty text, which keeps it apart from a read that yields no text at
  // all.
  if (!bramble::stream_ok(stream)) return std::string();
  return bramble::read_stream_text(*stream);
}

// The inputs of one check, each with its length so no two sets run together.
std::string memo_inputs(std::initializer_list<const std::string*> parts) {
  // For example, "ab" and "c" give "2:ab1:c", while "a" and "bc" give "1:a2:bc"; joined without
  // lengths both would be "abc".
  std::string inputs;
  for (const std::string* part : parts) inputs.append(std::to_string(part->size())).append(1, ':').append(*part);
  return inputs;
}

void verify(const bramble::package_source& source, const std::wstring& catalogue_document,
            const std::wstring& signature_document, catalogue_signature_memo* memo) {
  signature_handler signature;
  read_and_parse_cdn_file(signature_document, signature, source);
  const bramble::detailed_exception::wdetails_type documents = {{"Catalogue", catalogue_document},
                                                                {"Signature", signature_document}};
  std::string catalogue;
  {
    const bramble::shared_ptr<std::istream> stream =
        source.read_stream(bramble::file_location(catalogue_document));
    if (!bramble::stream_ok(stream)) throw bramble::stream_exception(catalogue_document);
    std::optional<std::string> text = bramble::read_stream_text(*stream, catalogue_document);
    // A read cut short holds no signed text.
    if (!text) throw bramble::detailed_exception("Bad catalogue signature.", documents);
    catalogue = std::move(*text);
  }
  const std::string root = installed_text(bramble::retailer::root_cert_stream()).value_or(std::string());
  const std::optional<std::string> lists = installed_revocation_lists();
  std::string inputs;
  // Without revocation lists the memo is not consulted, so an earlier success cannot hide that
  // they are unavailable.
  if (memo != nullptr && lists) {
    inputs = memo_inputs({&catalogue, &signature.signature(), &signature.signing_certificate(),
                          &signature.intermediate_certificates(), &root, &*lists});
    // The root and the lists are part of the inputs, so a change in either forces a full check.
    if (memo->holds(inputs)) return;
  }

  // This certificate comes from the signature document itself, so a matching signature says
  // nothing about who signed until the chain is checked as well.
  const crypto::X509_certificate signer(signature.signing_certificate());
  const bramble::shared_ptr<crypto::public_key> key = signer.make_public_key();
  if (!key->verify_signature(catalogue, signature.signature()))
    throw bramble::detailed_exception("Bad catalogue signature.", documents);

  // Unavailable lists count as a chain error, so the catalogue is refused and the revocation check
  // is not skipped.
  const int chain = lists ? signer.verify_certificate_chain(signature.intermediate_certificates(), root, *lists)
                          : X509_V_ERR_UNABLE_TO_GET_CRL;
  if (chain != 0) {
    throw bramble::detailed_exception(
        "Bad certificate chain.", {{"Error Explanation", crypto::verification_error_text(chain)}}, documents);
  }
  // Reached only after both checks have passed, so a failure is never remembered.
  if (memo != nullptr && lists) memo->add(std::move(inputs));
}

}  // namespace

void verify_catalogue_signature(const bramble::package_source& source, const std::wstring& catalogue_document,
                                const std::wstring& signature_document) {
  verify(source, catalogue_document, signature_document, nullptr);
}

void verify_catalogue_signature(const bramble::package_source& source, const std::wstring& catalogue_document,
                                const std::wstring& signature_document, catalogue_signature_memo& memo) {
  verify(source, catalogue_document, signature_document, &memo);
}
