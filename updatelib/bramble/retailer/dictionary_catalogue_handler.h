#pragma once

#include <list>
#include <string>

#include "updatelib/bramble/retailer/MD5_handler.h"

// Reads a dictionary catalogue document: the md5 reference of every
// "Dictionary" element, as a document name with ".xml", in document order. A
// "Dictionary" without md5 gives ".xml".
class dictionary_catalogue_handler : public MD5_handler {
 public:
  explicit dictionary_catalogue_handler(std::list<std::wstring>& names) : MD5_handler(false), names_(names) {}

  void start_element(const std::wstring& name, const XML_attributes& attributes) override;
  void end_element(const std::wstring& name) override;

 private:
  std::list<std::wstring>& names_;
};
