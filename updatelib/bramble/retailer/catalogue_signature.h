#pragma once

#include <set>
#include <string>

#include "updatelib/bramble/retailer/package_source.h"

// The inputs of every check that passed: the catalogue document's bytes, the
// signature, the signing and intermediate certificates, the installed root
// and revocation lists. The same inputs give the same verdict, so a source
// that decodes one catalogue many times proves it once. Used from the
// source's own thread only.
class catalogue_signature_memo {
 public:
  bool holds(const std::string& inputs) const { return passed_.count(inputs) != 0; }
  void add(std::string inputs) { passed_.insert(std::move(inputs)); }

 private:
  std::set<std::string> passed_;
};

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
// The same, skipping the key and chain work for inputs the memo holds; the
// documents and the installed files are read every time.
void verify_catalogue_signature(const bramble::package_source& source, const std::wstring& catalogue_document,
                                const std::wstring& signature_document, catalogue_signature_memo& memo);
