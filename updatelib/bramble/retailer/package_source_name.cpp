/*
 * Splits and joins the text of a single package source name, and strings such texts together in
 * braces as a composite. Bars and braces are not escaped, so a composite can be taken apart
 * correctly only if the braces inside its elements balance. The text constructor checks this,
 * while the list constructor and add store what they are given.
 */
#include "updatelib/bramble/retailer/package_source_name.h"

#include <stdexcept>

#include "updatelib/QUL/TextConversion.h"

namespace bramble {

package_source_name::package_source_name(const std::wstring& type, const std::wstring& location,
                                         const std::wstring& extra)
    : type(type), location(location), extra(extra) {}

package_source_name::package_source_name(const std::wstring& encoded) {
  const auto first = encoded.find(L'|');
  if (first == std::wstring::npos) {
    type = location = extra = encoded;
    return;
  }
  const auto last = encoded.rfind(L'|');
  type = encoded.substr(0, first);
  extra = encoded.substr(last + 1);
  // For "a|b|c|d" the bars are at 1 and 5, so the location is the 3 characters from 2, "b|c".
  location = first == last ? extra : encoded.substr(first + 1, last - first - 1);
}

std::wstring package_source_name::encoded_name() const { return type + L"|" + location + L"|" + extra; }

composite_package_source_name::composite_package_source_name(const std::wstring& text) : text_(text) {
  int depth = 0;
  for (wchar_t c : text_) {
    if (c == L'{') {
      ++depth;
    } else if (c == L'}') {
      // Tested before stepping down, so "}{" is refused although it has as many opening as closing
      // braces.
      if (depth == 0)
        throw std::runtime_error("Braces out of order in composite package source: " +
                                 utils::WideToNarrow(text_));
      --depth;
    }
  }
  if (depth != 0)
    throw std::runtime_error("Unbalanced composite package source name " + utils::WideToNarrow(text_));
}

composite_package_source_name::composite_package_source_name(const std::list<std::wstring>& encoded_names) {
  for (const auto& name : encoded_names) text_ += L"{" + name + L"}";
}

void composite_package_source_name::add(const package_source_name& name) {
  text_ += L"{" + name.encoded_name() + L"}";
}

void composite_package_source_name::parse(std::list<std::wstring>& elements) const {
  elements.clear();
  int depth = 0;
  std::wstring::size_type start = 0;
  for (std::wstring::size_type i = 0; i < text_.size(); ++i) {
    const wchar_t c = text_[i];
    if (c == L'{') {
      // Inner braces do not move the start: in "{a}{b{c}}" the second element runs from 4 up to
      // the brace at 8, giving "b{c}".
      if (depth == 0) start = i + 1;
      ++depth;
    } else if (c == L'}') {
      if (depth == 1) {
        elements.push_back(text_.substr(start, i - start));
        depth = 0;
      } else {
        --depth;
      }
    }
  }
}

}  // namespace bramble
