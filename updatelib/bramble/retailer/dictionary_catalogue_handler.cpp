/*
 * Gathers one document name per "Dictionary" element, with collecting switched on at its start tag
 * and off at its end tag.
 */
#include "updatelib/bramble/retailer/dictionary_catalogue_handler.h"

void dictionary_catalogue_handler::start_element(const std::wstring& name, const XML_attributes& attributes) {
  MD5_handler::start_element(name, attributes);
  if (name == L"Dictionary") set_collecting(true);
}

void dictionary_catalogue_handler::end_element(const std::wstring& name) {
  MD5_handler::end_element(name);
  if (name != L"Dictionary") return;
  set_collecting(false);
  names_.push_back(base_file_name() + L".xml");
  // Cleared so that a later element without md5 does not repeat this name.
  clear_base_file_name();
}
