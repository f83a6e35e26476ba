/*
 * Turns the parse events of the three top documents of a warehouse catalogue into file names, a
 * product map and signature texts. The two handlers built on MD5_handler pass each event to the
 * base first, since it gathers the md5 reference that base_file_name() gives when the enclosing
 * element ends. signature_handler instead points target_ at the string that receives the text.
 */
#include "updatelib/bramble/retailer/catalogue_document_handlers.h"

namespace {
bool names_reference(const std::wstring& name) {
  return name == L"file" || name == L"sig" || name == L"dictionaries";
}
}  // namespace

void top_level_catalogue_handler::start_element(const std::wstring& name, const XML_attributes& attributes) {
  MD5_handler::start_element(name, attributes);
  // Collecting lasts only from here to the matching end, so an md5 outside the three elements is
  // ignored.
  if (names_reference(name)) set_collecting(true);
}

void top_level_catalogue_handler::end_element(const std::wstring& name) {
  MD5_handler::end_element(name);
  if (!names_reference(name)) return;
  const std::wstring document = base_file_name() + L".xml";
  if (name == L"file") {
    catalogue_file_name_ = document;
  } else if (name == L"sig") {
    signature_file_name_ = document;
  } else {
    dictionary_file_name_ = document;
  }
  set_collecting(false);
  // Keeps a following element without md5 from taking over this name; it gives ".xml" instead.
  clear_base_file_name();
}

void catalogue_handler::start_element(const std::wstring& name, const XML_attributes& attributes) {
  MD5_handler::start_element(name, attributes);
  in_last_modified_ = name == L"lastModified";
  if (name == L"rigidName") {
    rigid_name_ = find_attribute(attributes, L"rigidName");
  } else if (name == L"dictionaries") {
    // Drops the reference left by the last rigidName.
    clear_base_file_name();
  }
}

void catalogue_handler::character_data(const std::string& text) {
  MD5_handler::character_data(text);
  // Appended, because a parser may deliver one text in several pieces, for example around an
  // entity.
  if (in_last_modified_) last_modified_ += text;
}

void catalogue_handler::end_element(const std::wstring& name) {
  MD5_handler::end_element(name);
  in_last_modified_ = false;
  if (name == L"rigidName") {
    // Products with the same reference share one key, so the later rigid name replaces the
    // earlier.
    rigid_names_[base_file_name()] = rigid_name_;
  } else if (name == L"dictionaries") {
    dictionary_file_name_ = base_file_name() + L".xml";
    clear_base_file_name();
  }
}

void signature_handler::start_element(const std::wstring& name, const XML_attributes&) {
  if (name == L"signature") {
    target_ = &signature_;
  } else if (name == L"signing_cert") {
    target_ = &signing_certificate_;
  } else if (name == L"intermediate_cert") {
    target_ = &intermediate_certificates_;
  } else {
    target_ = nullptr;
  }
}

void signature_handler::character_data(const std::string& text) {
  if (target_ != nullptr) *target_ += text;
}

// Any end tag stops the copying, so text that follows a nested element is dropped.
void signature_handler::end_element(const std::wstring&) { target_ = nullptr; }
