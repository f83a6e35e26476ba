/*
 * Turns parse events of package, contents and description documents into file names, sizes and
 * texts. The package and contents handlers let MD5_handler process each event first, then take the
 * file name it has gathered and clear it, so that one reference is not used twice. Their results
 * go straight into containers owned by the caller, which must outlive the handler.
 */
#include "updatelib/bramble/retailer/package_document_handlers.h"

#include <algorithm>
#include <cstdlib>

#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/download_bounds.h"

namespace {
bool listed(const bramble::filter_list& list, const std::wstring& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}
}  // namespace

// Inclusion beats exclusion: with "a" excluded and "b" included, an element with exclude "a" and
// include "b" is taken, while one with exclude "a" and an unlisted include is not.
bool filters_select(const std::wstring& exclude, const std::wstring& include,
                    const bramble::filter_list& exclusions, const bramble::filter_list& inclusions) {
  return !listed(exclusions, exclude) || listed(inclusions, include);
}

void package_handler::start_element(const std::wstring& name, const XML_attributes& attributes) {
  MD5_handler::start_element(name, attributes);
  if (name == L"contents") {
    contents_wanted_ = filters_select(find_attribute(attributes, L"exclude"),
                                      find_attribute(attributes, L"include"), exclusions_, inclusions_);
  } else if (name == L"subpackage") {
    ++subpackage_depth_;
  }
}

void package_handler::end_element(const std::wstring& name) {
  MD5_handler::end_element(name);
  if (name == L"contents" && contents_wanted_) {
    contents_name_ = base_file_name();
    contents_wanted_ = false;
    clear_base_file_name();
  } else if (name == L"subpackage" && --subpackage_depth_ == 0) {
    // Only the outermost end gets here: with one subpackage inside another the depth falls from 2
    // to 1, which adds nothing, then to 0. The size is not known at this point and is entered as
    // 0.
    work_list_.emplace_back(base_file_name(), 0);
    clear_base_file_name();
  }
}

void contents_handler::start_element(const std::wstring& name, const XML_attributes& attributes) {
  MD5_handler::start_element(name, attributes);
  if (name == L"file") {
    // A size no file can have (negative, fractional, past 2^53) refuses the
    // document: it would bound the copy wrongly and distort the totals. An
    // absent size is 0.
    const std::string size = utils::WideToNarrow(attribute_text(attributes, L"size"));
    size_ = size.empty() ? 0 : bramble::parse_declared_size(size);
  }
}

void contents_handler::end_element(const std::wstring& name) {
  MD5_handler::end_element(name);
  if (name == L"md5") {
    // size_ is not reset here, so several md5 elements after one file element all get its size.
    files_.emplace_back(base_file_name(), size_);
    clear_base_file_name();
  }
}

void description_handler::start_element(const std::wstring& name, const XML_attributes& attributes) {
  if (name == L"description") {
    texts_[L"default"] = utils::WideToNarrow(find_attribute(attributes, L"default"));
  } else if (name == L"text") {
    in_text_ = true;
    language_ = find_attribute(attributes, L"lang");
    text_.clear();
  }
}

void description_handler::character_data(const std::string& text) {
  // A parser may deliver one text in several pieces, so they are joined until the element ends.
  if (in_text_) text_ += text;
}

void description_handler::end_element(const std::wstring& name) {
  if (name != L"text") return;
  in_text_ = false;
  texts_[language_] = text_;
}

bramble::file_to_sync add_extension::operator()(const bramble::file_to_sync& file) const {
  return bramble::file_to_sync(file.base_name() + L"." + extension_, file.size());
}
