#pragma once

#include <string>

#include "updatelib/bramble/retailer/http_exceptions.h"

// A customer file as downloaded: the XML body, optionally followed by a
// signature block and two PEM certificates (the signer's, then an
// intermediate). Marker lines are searched as exact bytes.
class customer_file {
 public:
  // Splits the text. Without a signature block the whole text is the body
  // and the file is unsigned. With one, a block that is not followed by both
  // certificates throws std::out_of_range.
  explicit customer_file(const std::string& text);

  // Nothing for an unsigned file. For a signed one: the body's signature
  // with the signer's key ("Bad KCX signature."; a block that is not Base64
  // throws std::runtime_error), the installed root ("Unable to open root
  // certificate") and the signer's chain through the intermediate to it,
  // with the installed revocation lists when there are any ("Bad certificate
  // chain for KCX.", detail "Error Explanation"): bramble::detailed_exception.
  void verify() const;

  const std::string& body() const { return body_; }  // up to and with the newline before the block
  const std::string& signature() const { return signature_; }
  const std::string& signer_certificate() const { return signer_; }
  const std::string& intermediate_certificate() const { return intermediate_; }
  bool is_signed() const { return signed_; }

 private:
  std::string body_;
  std::string signature_;
  std::string signer_;
  std::string intermediate_;
  bool signed_ = false;
};

namespace bramble {

// No customer file could be read for the credentials.
class customer_file_authentication_error : public authentication_error {
 public:
  explicit customer_file_authentication_error(const std::string& url);
};

}  // namespace bramble
