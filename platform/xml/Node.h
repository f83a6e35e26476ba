#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A small XML tree: elements with attributes, namespaces and children, text
// nodes, and attribute nodes. Values, not a shared graph: a child added to an
// element is copied into it.
namespace platform::xml {

enum class NodeKind { Element, Attribute, Text };

class Node {
 public:
  // An element "name" (qualified, "prefix:local" or "local").
  static Node element(std::string name);
  // An element that prints as "<name/>" while it has no children.
  static Node compactElement(std::string name);
  static Node attribute(std::string name, std::string value);
  static Node text(std::string value);

  NodeKind kind() const { return kind_; }
  bool isElement() const { return kind_ == NodeKind::Element; }
  // Qualified name of an element or attribute; empty for text.
  const std::string& name() const { return name_; }
  std::string localName() const;
  std::string prefix() const;
  // Namespace URI of an element or attribute read from a document (or set).
  const std::string& uri() const { return uri_; }
  void setUri(std::string uri) { uri_ = std::move(uri); }

  // Text of a text node, value of an attribute, all descendant text of an element.
  std::string stringValue() const;
  void setStringValue(std::string value);

  // Element only (no-ops on other kinds).
  const std::vector<Node>& children() const { return children_; }
  void addChild(Node child);
  // Appends text, joining it to a text node that ends the children.
  void appendText(std::string_view text);
  const std::vector<Node>& attributes() const { return attributes_; }
  // Adds an attribute node, replacing one of the same name.
  void addAttribute(Node attribute);
  // The value of the attribute with this qualified name.
  std::optional<std::string> attributeValue(std::string_view name) const;
  // Namespace declarations on this element (prefix, URI); "" is the default namespace.
  const std::vector<std::pair<std::string, std::string>>& namespaces() const { return namespaces_; }
  void addNamespace(std::string prefix, std::string uri);
  bool compactEmpty() const { return compactEmpty_; }
  void setCompactEmpty(bool compact) { compactEmpty_ = compact; }

  // Child elements with this namespace URI and local name, in order.
  std::vector<const Node*> childElements(std::string_view uri, std::string_view localName) const;
  // Every element below this one (itself first) whose local name matches,
  // whatever its namespace, in document order.
  std::vector<const Node*> descendantsWithLocalName(std::string_view localName) const;

  // The node as XML text (escaped).
  std::string xmlString() const;

 private:
  explicit Node(NodeKind kind) : kind_(kind) {}
  void appendXml(std::string& out) const;

  NodeKind kind_;
  std::string name_;
  std::string uri_;
  std::string value_;  // text or attribute value
  std::vector<Node> children_;
  std::vector<Node> attributes_;
  std::vector<std::pair<std::string, std::string>> namespaces_;
  bool compactEmpty_ = false;
};

// Escapes &, <, > and carriage returns and, for attribute values, the double
// quote, tabs and line feeds, so a reader gets the text back; bytes that are
// no UTF-8 and characters XML cannot hold become U+FFFD.
std::string escape(std::string_view text, bool attribute);

}  // namespace platform::xml
