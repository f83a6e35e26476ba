#pragma once

#include <string>

#include "updatelib/bramble/retailer/dictionary.h"
#include "updatelib/xmlcpp/XML_handler.h"

// Reads a dictionary document: "Lang" gives the language of the entries that
// follow; inside "Labels" each element names an attribute and holds "Label"
// elements (attribute "token": the value) with "Short" and "Long" texts.
class dictionary_XML_handler : public XML_handler {
 public:
  // The dictionary is filled, not owned.
  explicit dictionary_XML_handler(mapped_dictionary* dictionary) : dictionary_(dictionary) {}

  void start_element(const std::wstring& name, const XML_attributes& attributes) override;
  void character_data(const std::string& text) override;
  void end_element(const std::wstring& name) override;

 private:
  mapped_dictionary* dictionary_;
  std::string language_;
  bool in_language_ = false;
  std::string attribute_;
  bool in_labels_ = false;
  std::string value_;
  std::string text_;
  bool in_text_ = false;
};
