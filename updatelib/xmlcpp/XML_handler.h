#pragma once

#include <string>
#include <utility>
#include <vector>

// Attributes of one element, (name, value) in document order, each widened
// one byte per character.
using XML_attributes = std::vector<std::pair<std::wstring, std::wstring>>;

// The events of one XML document, as the XML reader delivers them.
class XML_handler {
 public:
  virtual void start_element(const std::wstring& name, const XML_attributes& attributes) = 0;
  // One piece of text content: the document's bytes in UTF-8, not widened.
  // A run of text may arrive in several pieces.
  virtual void character_data(const std::string& text) = 0;
  virtual void end_element(const std::wstring& name) = 0;
  virtual ~XML_handler() = default;
};

// The value of the first attribute named exactly `name`, or an empty text.
std::wstring find_attribute(const XML_attributes& attributes, const std::wstring& name);
// The same without a copy; valid until the next event of the parse.
const std::wstring& attribute_text(const XML_attributes& attributes, const wchar_t* name);

// The bytes of a C string widened one per character (each a signed 8-bit number).
std::wstring to_unicode(const char* text);
