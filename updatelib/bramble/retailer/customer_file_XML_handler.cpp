/*
 * Turns the parser's events into the fields of a customer file by means of one state variable. A
 * start tag picks the state, character data goes to the field of that state, and an end tag leads
 * back to the enclosing level. The read_customer_file functions run the parser, test for
 * completeness, and only then enter the redirects and write their results.
 */
#include "updatelib/bramble/retailer/customer_file_XML_handler.h"

#include "updatelib/QUL/TextConversion.h"
#include "updatelib/xmlcpp/XML_parser.h"

std::map<std::string, std::string>& GlobalRedirects() {
  static std::map<std::string, std::string> table;
  return table;
}

customer_file_XML_handler::customer_file_XML_handler(unsigned int url_number) : url_counter_(url_number) {}

void customer_file_XML_handler::start_element(const std::wstring& name, const XML_attributes& attributes) {
  // This is accepted in any state; elements before it are ignored because the state is not yet
  // between.
  if (name == L"Warehouse") {
    state_ = between;
    return;
  }
  // Inside the list only entries matter, so a URL there is neither kept nor counted.
  if (state_ == in_warehouses) {
    if (name == L"WarehouseEntry") state_ = in_entry;
    return;
  }
  if (state_ == in_entry) {
    if (name == L"Name") state_ = in_name;
    return;
  }
  if (state_ != between) return;  // nested elements add their text to the one collected
  if (name == L"WarehouseName") {
    state_ = in_warehouse_name;
  } else if (name == L"LastModified") {
    state_ = in_last_modified;
  } else if (name == L"LastAssigned") {
    state_ = in_last_assigned;
  } else if (name == L"URL") {
    // Counts down to the wanted URL. Starting from 2, the first URL is skipped and leaves 1, the
    // second is kept and leaves 0. A counter at 0 wraps to the largest unsigned value, so later
    // URLs are skipped too.
    state_ = url_counter_ == 1 ? in_kept_url : in_other_url;
    --url_counter_;
  } else if (name == L"LicenseDescription") {
    state_ = in_license;
  } else if (name == L"FileName") {
    state_ = in_file_name;
  } else if (name == L"Warehouses") {
    state_ = in_warehouses;
  } else if (name == L"Redirect") {
    state_ = in_redirect;
    pending_.emplace_back(utils::WideToNarrow(find_attribute(attributes, L"Pattern")),
                          utils::WideToNarrow(find_attribute(attributes, L"Substitution")));
  }
}

// Texts are appended because the text of one element can arrive in several pieces, for instance
// around a nested element.
void customer_file_XML_handler::character_data(const std::string& text) {
  switch (state_) {
    case in_warehouse_name:
      catalogue_name_ += utils::NarrowToWide(text);
      break;
    case in_kept_url:
      url_ += utils::NarrowToWide(text);
      break;
    case in_license:
      customer_specific_data_ += text;
      break;
    case in_last_modified:
      last_modified_ += text;
      break;
    case in_last_assigned:
      last_assigned_ += text;
      break;
    case in_file_name:
      customer_filename_ += text;
      break;
    case in_name:
      current_name_ += utils::NarrowToWide(text);
      break;
    default:
      break;
  }
}

void customer_file_XML_handler::end_element(const std::wstring& name) {
  if (name == L"Warehouse") {
    state_ = complete;
  } else if (name == L"WarehouseName" || name == L"URL" || name == L"LicenseDescription" ||
             name == L"LastAssigned" || name == L"LastModified" || name == L"FileName" ||
             name == L"Warehouses" || name == L"Redirect") {
    // One of these elements closing after the end of the Warehouse must not reopen a completed
    // body.
    if (state_ != complete) state_ = between;
  } else if (name == L"Name") {
    state_ = in_entry;
    // The set drops a repeated name; clearing the buffer keeps this name out of the next one.
    catalogue_names_.insert(current_name_);
    current_name_.clear();
  } else if (name == L"WarehouseEntry") {
    state_ = in_warehouses;
  }
}

std::wstring customer_file_XML_handler::url() const {
  for (const auto& [pattern, substitution] : GlobalRedirects()) {
    const std::wstring wide_pattern = utils::NarrowToWide(pattern);
    const auto at = url_.find(wide_pattern);
    if (at == std::wstring::npos) continue;
    std::wstring rewritten = url_;
    rewritten.replace(at, wide_pattern.size(), utils::NarrowToWide(substitution));
    return rewritten;
  }
  return url_;
}

void customer_file_XML_handler::enter_redirects() {
  // For equal patterns in one document the last one wins.
  for (const auto& [pattern, substitution] : pending_) GlobalRedirects()[pattern] = substitution;
  pending_.clear();
}

namespace bramble {
namespace {

void parse(std::istream& body, customer_file_XML_handler& handler) {
  XML_parser parser(handler, nullptr);
  parser.read_and_parse_stream(body);
}

}  // namespace

void read_customer_file(std::istream& body, std::string& customer_specific_data, std::string& last_assigned,
                        std::string& last_modified, std::string& file_name) {
  customer_file_XML_handler handler;
  parse(body, handler);
  // Tested before anything is entered or written, so the caller's old values survive an incomplete
  // body.
  if (handler.failed()) return;
  handler.enter_redirects();
  customer_specific_data = handler.customer_specific_data();
  last_assigned = handler.last_assigned();
  last_modified = handler.last_modified();
  file_name = handler.customer_filename();
}

void read_customer_file(std::istream& body, std::set<std::wstring>& catalogue_names) {
  customer_file_XML_handler handler;
  parse(body, handler);
  if (handler.failed()) return;
  handler.enter_redirects();
  // The assignment discards the caller's old names, so the WarehouseName has to be inserted after
  // it.
  catalogue_names = handler.catalogue_names();
  if (handler.has_catalogue_name()) catalogue_names.insert(handler.catalogue_name());
}

}  // namespace bramble
