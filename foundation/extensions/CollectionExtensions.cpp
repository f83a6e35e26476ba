/*
 * Builds readable text from dictionaries and arrays in three layouts, and reads values out of them
 * by key or key path. The functions taking a Value pick the dictionary or array version by the
 * value's type and fall back to its own description. Nested collections come back through
 * singleLineText or niceText, so the recursion goes as deep as the nesting. The single-line and
 * compact layouts share the join helpers, while the nice layout passes an indent level down.
 */
#include "foundation/extensions/CollectionExtensions.h"

#include <algorithm>

#include "foundation/extensions/StringExtensions.h"

namespace foundation {
namespace {

// Entries stand one level deeper than their collection: indent 0 gives 4 spaces, indent 1 gives 8.
std::string lineSeparator(unsigned indent) { return "\n" + std::string(4 * indent + 4, ' '); }

std::string closing(unsigned indent, char bracket) {
  if (indent == 0) return std::string("\n") + bracket;
  return "\n" + std::string(4 * indent, ' ') + bracket;
}

// Goes straight to the indenting versions, so an empty collection nested here gets its brackets on
// two lines; the short "{}" and "[]" come only from niceDescription at the top level.
std::string niceText(const platform::Value& value, unsigned indent) {
  if (const auto* d = value.asDictionary())
    return NSDictionaryExtensions::niceDescriptionWithIndent(*d, indent);
  if (const auto* a = value.asArray()) return NSArrayExtensions::niceDescriptionWithIndent(*a, indent);
  return value.description();
}

// The separator applies to this level only, because values go through singleLineText. In the
// compact form {a : {b : 1, c : 2}, d : 3} therefore breaks only before d.
std::string joinDictionary(const platform::Dictionary& dictionary, std::string_view separator) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : dictionary) {
    if (!first) out += separator;
    first = false;
    out += platform::Value(key).description();
    out += " : ";
    out += singleLineText(value);
  }
  return out + "}";
}

std::string joinArray(const platform::Array& array, std::string_view separator) {
  std::string out = "[";
  bool first = true;
  for (const auto& element : array) {
    if (!first) out += separator;
    first = false;
    out += singleLineText(element);
  }
  return out + "]";
}

}  // namespace

std::string singleLineText(const platform::Value& value) {
  if (const auto* d = value.asDictionary()) return NSDictionaryExtensions::singleLineDescription(*d);
  if (const auto* a = value.asArray()) return NSArrayExtensions::singleLineDescription(*a);
  return value.description();
}

std::string singleLineDescription(const platform::Value& value) { return singleLineText(value); }

std::string compactDescription(const platform::Value& value) {
  if (const auto* d = value.asDictionary()) return NSDictionaryExtensions::compactDescription(*d);
  if (const auto* a = value.asArray()) return NSArrayExtensions::compactDescription(*a);
  return value.description();
}

std::string niceDescription(const platform::Value& value) {
  if (const auto* d = value.asDictionary()) return NSDictionaryExtensions::niceDescription(*d);
  if (const auto* a = value.asArray()) return NSArrayExtensions::niceDescription(*a);
  return value.description();
}

}  // namespace foundation

namespace foundation::NSDictionaryExtensions {

bool isNilOrEmpty(const platform::Dictionary* dictionary) { return !dictionary || dictionary->empty(); }

bool boolValueForKey(const platform::Dictionary& dictionary, std::string_view key) {
  const platform::Value* value = dictionary.find(key);
  // Nulls and collections under the key count as false, just like a missing key.
  if (!value || !(value->isNumeric() || value->isString())) return false;
  return value->boolValue();
}

std::string singleLineDescription(const platform::Dictionary& dictionary) {
  return joinDictionary(dictionary, ", ");
}

std::string compactDescription(const platform::Dictionary& dictionary) {
  return joinDictionary(dictionary, ",\n ");
}

std::string niceDescription(const platform::Dictionary& dictionary) {
  return dictionary.empty() ? "{}" : niceDescriptionWithIndent(dictionary, 0);
}

std::string niceDescriptionWithIndent(const platform::Dictionary& dictionary, unsigned indent) {
  // The first pass collects the key texts and the greatest width, which must be known before the
  // first line is written.
  std::vector<std::string> keys;
  size_t longest = 0;
  for (const auto& entry : dictionary) {
    keys.push_back(platform::Value(entry.first).description());
    longest = std::max(longest, text::characterCount(keys.back()));
  }
  std::string out = "{";
  std::string separator = lineSeparator(indent);
  size_t i = 0;
  for (const auto& [key, value] : dictionary) {
    // Both loops walk the same unchanged dictionary, so the i-th text belongs to the i-th entry.
    const std::string& keyText = keys[i++];
    out += separator;
    out += keyText;
    // With the keys "a" and "long" the width is 4: "a" gets 4 - 1 + 1 = 4 spaces and "long" gets
    // 1, so both colons stand in the same column. The width is the maximum of these same counts,
    // so the subtraction cannot wrap.
    out += std::string(longest - text::characterCount(keyText) + 1, ' ');
    out += ": ";
    out += niceText(value, indent + 1);
    // Only from the second entry on does a comma precede the line break, so none trails the last
    // entry.
    separator = "," + lineSeparator(indent);
  }
  return out + closing(indent, '}');
}

}  // namespace foundation::NSDictionaryExtensions

namespace foundation::NSArrayExtensions {

bool isNilOrEmpty(const platform::Array* array) { return !array || array->empty(); }

platform::Array objectsForKeyPath(const platform::Array& array, std::optional<std::string_view> keyPath) {
  platform::Array out;
  // Must come before the path is split, since the loop below dereferences the optional.
  if (NSStringExtensions::isNilOrWhiteSpace(keyPath)) return out;
  std::vector<std::string_view> keys;
  // "a.b" gives "a" from 0 to the dot at 1, then "b" from 2 to the end. A trailing dot adds an
  // empty last key. The keys are views into the path and own no text.
  for (size_t start = 0;;) {
    size_t dot = keyPath->find('.', start);
    keys.push_back(
        keyPath->substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (const platform::Value& element : array) {
    const platform::Value* current = &element;
    for (std::string_view key : keys) {
      // Each key is looked up in the value found by the previous one; the first miss ends the walk
      // for this element.
      current = current->find(key);
      if (!current) break;
    }
    // Missing and null values are dropped, so the result can be shorter than the array and its
    // positions need not match.
    if (current && !current->isNull()) out.push_back(*current);
  }
  return out;
}

std::string singleLineDescription(const platform::Array& array) { return joinArray(array, ", "); }

std::string compactDescription(const platform::Array& array) { return joinArray(array, ",\n "); }

std::string niceDescription(const platform::Array& array) {
  return array.empty() ? "[]" : niceDescriptionWithIndent(array, 0);
}

std::string niceDescriptionWithIndent(const platform::Array& array, unsigned indent) {
  std::string out = "[";
  // Like the dictionary version, the separator gains its comma after the first element; without
  // keys there is nothing to align.
  std::string separator = lineSeparator(indent);
  for (const platform::Value& element : array) {
    out += separator;
    out += niceText(element, indent + 1);
    separator = "," + lineSeparator(indent);
  }
  return out + closing(indent, ']');
}

}  // namespace foundation::NSArrayExtensions
