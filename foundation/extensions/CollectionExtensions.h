#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/value/Value.h"

// Tests and log descriptions of dictionaries and arrays (the collection
// classes' extensions). A nil collection is a null pointer.
namespace foundation::NSDictionaryExtensions {

bool isNilOrEmpty(const platform::Dictionary* dictionary);
// The value's own boolValue when it is a number, a boolean or a string; NO
// otherwise and for a missing key.
bool boolValueForKey(const platform::Dictionary& dictionary, std::string_view key);
// "{key : value, key : value}", nested collections on the same line.
std::string singleLineDescription(const platform::Dictionary& dictionary);
// As singleLineDescription with ",\n " between entries.
std::string compactDescription(const platform::Dictionary& dictionary);
// "{}" when empty, else niceDescriptionWithIndent(0).
std::string niceDescription(const platform::Dictionary& dictionary);
// One entry per line, keys padded so the colons align, nested collections indented.
std::string niceDescriptionWithIndent(const platform::Dictionary& dictionary, unsigned indent);

}  // namespace foundation::NSDictionaryExtensions

namespace foundation::NSArrayExtensions {

bool isNilOrEmpty(const platform::Array* array);
// For each element, its value for the dotted key path (dictionaries only;
// elements without a value are left out); empty for a nil or blank path.
platform::Array objectsForKeyPath(const platform::Array& array, std::optional<std::string_view> keyPath);
std::string singleLineDescription(const platform::Array& array);
std::string compactDescription(const platform::Array& array);
std::string niceDescription(const platform::Array& array);
std::string niceDescriptionWithIndent(const platform::Array& array, unsigned indent);

}  // namespace foundation::NSArrayExtensions

namespace foundation {

// The text of one value in the single-line and compact forms: collections in
// their single-line form, anything else its description.
std::string singleLineText(const platform::Value& value);
// The value's single-line form when it is a collection, else its description.
std::string singleLineDescription(const platform::Value& value);
std::string compactDescription(const platform::Value& value);
std::string niceDescription(const platform::Value& value);

}  // namespace foundation
