/*
 * Turns parser events into dictionary entries by remembering where in the document the parser
 * stands. Start tags set the language, label and text states, character data is gathered under
 * them, and the end tag of a Short or Long stores the text under the language, attribute and value
 * known by then.
 */
#include "updatelib/bramble/retailer/dictionary_XML_handler.h"

#include "updatelib/QUL/TextConversion.h"

void dictionary_XML_handler::start_element(const std::wstring& name, const XML_attributes& attributes) {
  if (name == L"Lang") {
    in_language_ = true;
  } else if (name == L"Labels") {
    in_labels_ = true;
  } else if (in_labels_ && attribute_.empty()) {
    // The first element inside "Labels" names the attribute, whatever it is.
    attribute_ = utils::WideToNarrow(name);
  } else if (name == L"Label") {
    value_ = utils::WideToNarrow(find_attribute(attributes, L"token"));
  } else if (name == L"Short" || name == L"Long") {
    in_text_ = true;
  }
}

void dictionary_XML_handler::character_data(const std::string& text) {
  if (in_language_) {
    // Appended, so text split around an inner element is joined.
    language_ += text;
  } else if (in_text_) {
    text_ += text;
  }
}

void dictionary_XML_handler::end_element(const std::wstring& name) {
  if (name == L"Lang") {
    in_language_ = false;
  } else if (name == L"Labels") {
    in_labels_ = false;
  } else if (name == L"Short" || name == L"Long") {
    // Without a dictionary the document is still walked, but nothing is stored.
    if (dictionary_) {
      if (name == L"Short") {
        dictionary_->add_short_entry(language_, attribute_, value_, text_);
      } else {
        dictionary_->add_long_entry(language_, attribute_, value_, text_);
      }
    }
    in_text_ = false;
    // Text is appended, so a Short "Mac" left here would start the Long after it.
    text_.clear();
  } else if (name == L"Label") {
    value_.clear();
  } else if (name == L"Dictionary") {
    // Otherwise "fr" in a following Dictionary would be appended to "en", giving "enfr".
    language_.clear();
  } else if (in_labels_ && name == utils::NarrowToWide(attribute_)) {
    // The attribute's element ends: the next element inside "Labels" names
    // the next attribute.
    attribute_.clear();
  }
}
