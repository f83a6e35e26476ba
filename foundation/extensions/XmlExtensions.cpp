/*
 * Builds XML nodes from names and values and attaches children and attributes to an element the
 * caller owns. Values become text through stringValue before they reach an attribute, and escaping
 * is not done here.
 */
#include "foundation/extensions/XmlExtensions.h"

namespace foundation::NSXMLNodeExtensions {

platform::xml::Node compactElementWithName(std::string name) {
  return platform::xml::Node::compactElement(std::move(name));
}

platform::xml::Node attributeWithName(std::string name, const platform::Value& numberValue) {
  return platform::xml::Node::attribute(std::move(name), numberValue.stringValue());
}

}  // namespace foundation::NSXMLNodeExtensions

namespace foundation::NSXMLElementExtensions {

void addChildren(platform::xml::Node& element, const std::vector<platform::xml::Node>& children) {
  // Children are appended in the order of the vector, after those the element already has.
  for (const auto& child : children) element.addChild(child);
}

void addAttributesfromDictionary(platform::xml::Node& element, const platform::Dictionary* dictionary) {
  if (!dictionary) return;
  for (const auto& [key, value] : *dictionary) {
    // Only strings and numbers have a text of their own.
    if (!(value.isString() || value.isNumeric())) continue;
    // Attributes follow the dictionary's iteration order. The filter above passes over arrays and
    // data without stopping, so later entries are still added.
    element.addAttribute(platform::xml::Node::attribute(key, value.stringValue()));
  }
}

}  // namespace foundation::NSXMLElementExtensions
