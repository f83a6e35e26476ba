/*
 * An md5 start tag accepted while collecting resets the text and replaces both attributes, text
 * events append until the end tag, and the result stays readable until the next accepted element
 * or an explicit clear.
 */
#include "updatelib/bramble/retailer/MD5_handler.h"

#include "updatelib/QUL/TextConversion.h"

void MD5_handler::start_element(const std::wstring& name, const XML_attributes& attributes) {
  if (name != L"md5" || !collecting_) return;
  in_md5_ = true;
  extent_ = attribute_text(attributes, L"extent");
  channel_ = attribute_text(attributes, L"channel");
  md5_.clear();
}

void MD5_handler::character_data(const std::string& text) {
  if (in_md5_) md5_ += utils::NarrowToWide(text);
}

void MD5_handler::end_element(const std::wstring& name) {
  if (name == L"md5") in_md5_ = false;
}

void MD5_handler::clear_base_file_name() {
  md5_.clear();
  extent_.clear();
  channel_.clear();
}
