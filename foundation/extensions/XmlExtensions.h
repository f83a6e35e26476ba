#pragma once

#include <string>
#include <vector>

#include "platform/value/Value.h"
#include "platform/xml/Node.h"

// Building XML (the XML node and element classes' extensions).
namespace foundation::NSXMLNodeExtensions {

// An element that prints as "<name/>" while it has no children.
platform::xml::Node compactElementWithName(std::string name);
// An attribute whose value is the number's text.
platform::xml::Node attributeWithName(std::string name, const platform::Value& numberValue);

}  // namespace foundation::NSXMLNodeExtensions

namespace foundation::NSXMLElementExtensions {

void addChildren(platform::xml::Node& element, const std::vector<platform::xml::Node>& children);
// Strings become attributes as they are, numbers and booleans by their text;
// other values are skipped. A nil dictionary adds nothing.
void addAttributesfromDictionary(platform::xml::Node& element, const platform::Dictionary* dictionary);

}  // namespace foundation::NSXMLElementExtensions
