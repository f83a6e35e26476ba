/*
 * Composes the messages of the library's exceptions. A detailed_exception keeps its two detail
 * maps and its finished text in one shared record; its constructors all end in the one that takes
 * a narrow message and both maps, which builds that text. Derived classes then add details in
 * their own constructor bodies and have to rebuild the text afterwards. The simpler exceptions
 * have no record and only set the base message.
 */
#include "updatelib/bramble/retailer/exception.h"

#include <numeric>

#include "updatelib/QUL/TextConversion.h"

namespace bramble {

exception::exception(const std::wstring& message) : message_(utils::WideToNarrow(message)) {}
exception::exception(const std::string& message) : message_(message) {}
// Building a std::string from a null pointer is undefined, so null is replaced first.
exception::exception(const char* message) : message_(message ? message : "") {}

const char* exception::what() const noexcept { return message_.c_str(); }

void exception::error_message(const std::string& message) { message_ = message; }

struct detailed_exception::record {
  details_type details;
  wdetails_type wdetails;
  // The text is stored because what() returns a bare pointer; a string composed inside what()
  // would be gone before the caller could read it.
  std::string what;
};

detailed_exception::detailed_exception(const std::string& message)
    : detailed_exception(message, details_type{}, wdetails_type{}) {}
detailed_exception::detailed_exception(const std::string& message, const details_type& details)
    : detailed_exception(message, details, wdetails_type{}) {}
detailed_exception::detailed_exception(const std::string& message, const wdetails_type& wdetails)
    : detailed_exception(message, details_type{}, wdetails) {}
detailed_exception::detailed_exception(const std::string& message, const details_type& details,
                                       const wdetails_type& wdetails)
    : exception(message), record_(std::make_shared<record>(record{details, wdetails, {}})) {
  // Runs once the record holds both maps, since asString reads them from there. A later
  // error_message changes message() but not this stored text.
  refresh_what();
}
detailed_exception::detailed_exception(const std::wstring& message)
    : detailed_exception(utils::WideToNarrow(message)) {}
detailed_exception::detailed_exception(const std::wstring& message, const details_type& details)
    : detailed_exception(utils::WideToNarrow(message), details) {}
detailed_exception::detailed_exception(const std::wstring& message, const wdetails_type& wdetails)
    : detailed_exception(utils::WideToNarrow(message), wdetails) {}
detailed_exception::detailed_exception(const std::wstring& message, const details_type& details,
                                       const wdetails_type& wdetails)
    : detailed_exception(utils::WideToNarrow(message), details, wdetails) {}

// The pointer stays valid while some copy still owns the record and the text is not rebuilt.
const char* detailed_exception::what() const noexcept { return record_->what.c_str(); }
const detailed_exception::details_type& detailed_exception::details() const { return record_->details; }
const detailed_exception::wdetails_type& detailed_exception::wdetails() const { return record_->wdetails; }

std::string detailed_exception::asString() const {
  // Uses the current base message, so this can differ from what() after error_message.
  std::string text = "[DetailedException: " + message();
  // Each step appends one detail to the text so far. With message "m" and detail a=1 it grows from
  // "[DetailedException: m" by " [a: '1' ]", and the closing " ]" comes last. The maps supply the
  // details in key order.
  text = std::accumulate(record_->details.begin(), record_->details.end(), std::move(text),
                         accumulateDetailStrings{});
  text = std::accumulate(record_->wdetails.begin(), record_->wdetails.end(), std::move(text),
                         accumulateWDetailStrings{});
  return text + " ]";
}

void detailed_exception::add_wdetail(const std::string& key, const std::wstring& value) {
  // Replaces a detail of the same key. The text of what() stays as it was until refresh_what is
  // called.
  record_->wdetails[key] = value;
}

void detailed_exception::refresh_what() { record_->what = asString(); }

std::string accumulateDetailStrings::operator()(
    std::string text, const detailed_exception::details_type::value_type& detail) const {
  // The value is not escaped, so a quote inside it appears as it stands.
  return text + " [" + detail.first + ": '" + detail.second + "' ]";
}

std::string accumulateWDetailStrings::operator()(
    std::string text, const detailed_exception::wdetails_type::value_type& detail) const {
  return text + " [" + detail.first + ": '" + utils::WideToNarrow(detail.second) + "' ]";
}

quarix_alias_not_found_exception::quarix_alias_not_found_exception(const std::wstring& url)
    : detailed_exception("No alias found.") {
  add_wdetail("url", url);
  // The base constructor has already stored a text without the url, so it is built again here.
  refresh_what();
}

quarix_customer_redirect_not_found_exception::quarix_customer_redirect_not_found_exception(
    const std::wstring& url, const std::wstring& file)
    : detailed_exception("No customer redirect found.") {
  // The order of these two calls does not show in the text: the map puts "file" before "url".
  add_wdetail("url", url);
  add_wdetail("file", file);
  refresh_what();
}

stream_exception::stream_exception(const std::wstring& stream_name)
    : stream_exception(utils::WideToNarrow(stream_name)) {}
stream_exception::stream_exception(const std::string& stream_name) : exception() {
  // Set in the body because the message is a fixed phrase joined with the name; what() then
  // returns exactly this, without the brackets of a detailed_exception.
  error_message("Cannot create stream " + stream_name);
}

path_exception::path_exception(const std::wstring& directory)
    : path_exception(utils::WideToNarrow(directory)) {}
path_exception::path_exception(const std::string& directory) : exception() {
  error_message("Couldn't create directory " + directory);
}

}  // namespace bramble
