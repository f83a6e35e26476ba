#pragma once

#include <string>

#include "updatelib/bramble/retailer/package_source.h"

// The check a catalogue document must pass before its products are trusted:
// the signature document's signature over the catalogue document's bytes,
// made with the key of its signing certificate, and that certificate's chain
// through the intermediates to the root installed with the product
// (bramble::retailer::root_cert_stream), checked against the revocation lists
// installed beside it (crl_stream) when that file holds any.
//
// Throws bramble::detailed_exception "Bad catalogue signature." or "Bad
// certificate chain." (with "Error Explanation"), both with the details
// "Catalogue" and "Signature"; the reading errors of read_and_parse_cdn_file
// and bramble::stream_exception pass through.
void verify_catalogue_signature(const bramble::package_source& source, const std::wstring& catalogue_document,
                                const std::wstring& signature_document);
