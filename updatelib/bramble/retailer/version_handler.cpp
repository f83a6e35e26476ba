/*
 * Turns the parse events of a version list into version_info records. The start of an element
 * resets or fills the fields, the base class gathers the document name, and the end of an element
 * moves that name into its field or completes the record. Each handler calls the base class first,
 * so the name is read after the base has seen the event.
 */
#include "updatelib/bramble/retailer/version_handler.h"

#include <climits>
#include <cstdlib>

#include "updatelib/QUL/TextConversion.h"

namespace {
// Read as the C library reads a number: leading digits, none give 0; out of
// range the nearest int (where atoi's result would be undefined).
std::int32_t number_attribute(const XML_attributes& attributes, const wchar_t* name) {
  const long value = std::strtol(utils::WideToNarrow(find_attribute(attributes, name)).c_str(), nullptr, 10);
  return static_cast<std::int32_t>(value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : value);
}
}  // namespace

void version_handler::start_element(const std::wstring& name, const XML_attributes& attributes) {
  MD5_handler::start_element(name, attributes);
  if (name == L"version") {
    // Everything is reset here so that a version without a description or attributes does not
    // inherit the names of the one before it.
    description_name_.clear();
    attributes_name_.clear();
    updated_.clear();
    version_id_.clear();
    // -1 stands for "no number yet"; if it is still there when the version ends, the version is
    // dropped.
    major_ = -1;
    minor_ = -1;
  } else if (name == L"description" || name == L"attributes") {
    set_collecting(true);
  } else if (name == L"rollOut") {
    major_ = number_attribute(attributes, L"majorRollOut");
    minor_ = number_attribute(attributes, L"minorRollOut");
    version_id_ = find_attribute(attributes, L"version-id");
    updated_ = find_attribute(attributes, L"updated");
    set_collecting(true);
  }
}

void version_handler::end_element(const std::wstring& name) {
  MD5_handler::end_element(name);
  if (name == L"description" || name == L"attributes") {
    (name == L"description" ? description_name_ : attributes_name_) = base_file_name();
  } else if (name == L"version") {
    if (major_ >= 0 && minor_ >= 0) {
      versions_.push_back(
          version_info{bramble::package_version(static_cast<std::uint32_t>(major_),
                                                static_cast<std::uint32_t>(minor_), version_id_),
                       attributes_name_, base_file_name(), description_name_, updated_});
    }
  } else {
    // The end of rollOut leaves here too, so the name gathered under it is still held when the
    // version ends and becomes the package name.
    return;
  }
  // A description or attributes element that ended after rollOut would clear the package name as
  // well.
  clear_base_file_name();
  set_collecting(false);
}
