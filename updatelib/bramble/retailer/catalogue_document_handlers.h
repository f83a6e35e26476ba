#pragma once

#include <map>
#include <string>

#include "updatelib/bramble/retailer/MD5_handler.h"

// Readers of the three documents at the top of a warehouse catalogue.

// The top-level document "catalogue/<name>.xml": the names (with ".xml") of
// the catalogue document ("file"), its signature document ("sig") and the
// dictionary catalogue document ("dictionaries"). A later element of the
// three wins; one without md5 gives ".xml".
class top_level_catalogue_handler : public MD5_handler {
 public:
  top_level_catalogue_handler() : MD5_handler(false) {}

  void start_element(const std::wstring& name, const XML_attributes& attributes) override;
  void end_element(const std::wstring& name) override;

  const std::wstring& catalogue_file_name() const { return catalogue_file_name_; }
  const std::wstring& signature_file_name() const { return signature_file_name_; }
  const std::wstring& dictionary_file_name() const { return dictionary_file_name_; }

 private:
  std::wstring catalogue_file_name_;
  std::wstring signature_file_name_;
  std::wstring dictionary_file_name_;
};

// The signed catalogue document: one "rigidName" element per product (its
// md5 reference is the product's entry), an optional "dictionaries"
// reference and the "lastModified" text.
class catalogue_handler : public MD5_handler {
 public:
  // Products go into the caller's map, entry to rigid name.
  explicit catalogue_handler(std::map<std::wstring, std::wstring>& rigid_names)
      : MD5_handler(true), rigid_names_(rigid_names) {}

  void start_element(const std::wstring& name, const XML_attributes& attributes) override;
  void character_data(const std::string& text) override;
  void end_element(const std::wstring& name) override;

  const std::wstring& dictionary_file_name() const { return dictionary_file_name_; }
  const std::string& last_modified() const { return last_modified_; }

 private:
  std::map<std::wstring, std::wstring>& rigid_names_;
  std::wstring rigid_name_;
  std::wstring dictionary_file_name_;
  std::string last_modified_;
  bool in_last_modified_ = false;
};

// The signature document: the catalogue document's base64 signature, the
// signing certificate and the intermediate certificates, all verbatim.
class signature_handler : public XML_handler {
 public:
  void start_element(const std::wstring& name, const XML_attributes& attributes) override;
  void character_data(const std::string& text) override;
  void end_element(const std::wstring& name) override;

  const std::string& signature() const { return signature_; }
  const std::string& signing_certificate() const { return signing_certificate_; }
  const std::string& intermediate_certificates() const { return intermediate_certificates_; }

 private:
  std::string signature_;
  std::string signing_certificate_;
  std::string intermediate_certificates_;
  std::string* target_ = nullptr;
};
