#pragma once

#include <list>
#include <string>

namespace bramble {

// The name of a package source: the factory type, the place handed to the
// factory and a second text. Encoded as "type|location|extra".
class package_source_name {
 public:
  // The empty name (all three parts empty).
  package_source_name() = default;
  package_source_name(const std::wstring& type, const std::wstring& location, const std::wstring& extra);
  // Parses an encoded name: the type ends at the first bar and the extra
  // starts after the last, so a location may hold bars of its own. With one
  // bar, location and extra are both the text after it; without a bar all
  // three parts are the whole text.
  explicit package_source_name(const std::wstring& encoded);

  std::wstring encoded_name() const;
  bool empty() const { return type.empty() && location.empty() && extra.empty(); }
  bool operator==(const package_source_name& other) const = default;

  std::wstring type;
  std::wstring location;
  std::wstring extra;
};

// A sequence of encoded names, each in a pair of braces ("{http|a|}{file|b|}");
// an element may itself be a composite.
class composite_package_source_name {
 public:
  composite_package_source_name() = default;
  // Throws std::runtime_error when the braces do not balance.
  explicit composite_package_source_name(const std::wstring& text);
  // Wraps each encoded name in braces, in order, without checking them.
  explicit composite_package_source_name(const std::list<std::wstring>& encoded_names);

  void add(const package_source_name& name);
  const std::wstring& composite_name() const { return text_; }
  // Replaces the list's contents with the elements, inner braces kept;
  // text outside braces is skipped.
  void parse(std::list<std::wstring>& elements) const;

 private:
  std::wstring text_;
};

}  // namespace bramble
