/*
 * Builds, queries and prints an XML tree whose nodes own their children and attributes by value.
 * Static factories make a node of one kind; the mutators then check that kind and quietly do
 * nothing when it does not fit. Attributes are kept apart from children, so text collection and
 * searches walk only elements and text. Printing recurses through appendXml into a single string,
 * and each value passes through escape on the way out.
 */
#include "platform/xml/Node.h"

#include <algorithm>

#include "platform/codec/Utf8.h"

namespace platform::xml {

Node Node::element(std::string name) {
  Node node(NodeKind::Element);
  node.name_ = std::move(name);
  return node;
}

Node Node::compactElement(std::string name) {
  Node node = element(std::move(name));
  node.compactEmpty_ = true;
  return node;
}

Node Node::attribute(std::string name, std::string value) {
  Node node(NodeKind::Attribute);
  node.name_ = std::move(name);
  node.value_ = std::move(value);
  return node;
}

Node Node::text(std::string value) {
  Node node(NodeKind::Text);
  node.value_ = std::move(value);
  return node;
}

std::string Node::localName() const {
  auto colon = name_.find(':');
  return colon == std::string::npos ? name_ : name_.substr(colon + 1);
}

std::string Node::prefix() const {
  auto colon = name_.find(':');
  return colon == std::string::npos ? std::string() : name_.substr(0, colon);
}

// Joins the text of all descendants in document order; an element without text gives an empty
// string.
std::string Node::stringValue() const {
  if (kind_ != NodeKind::Element) return value_;
  std::string out;
  for (const Node& child : children_) {
    if (child.kind_ != NodeKind::Attribute) out += child.stringValue();
  }
  return out;
}

void Node::setStringValue(std::string value) {
  if (kind_ == NodeKind::Element) {
    children_.clear();
    // Empty text leaves no child at all, so a compact element still prints as "<name/>".
    // Attributes and namespace declarations survive the change.
    if (!value.empty()) children_.push_back(text(std::move(value)));
  } else {
    value_ = std::move(value);
  }
}

void Node::addChild(Node child) {
  if (kind_ != NodeKind::Element) return;
  // Diverting attributes here keeps them out of children_, whichever way they are added.
  if (child.kind_ == NodeKind::Attribute) {
    addAttribute(std::move(child));
    return;
  }
  children_.push_back(std::move(child));
}

void Node::appendText(std::string_view text) {
  if (kind_ != NodeKind::Element || text.empty()) return;
  if (!children_.empty() && children_.back().kind_ == NodeKind::Text) {
    children_.back().value_ += text;
  } else {
    // The parameter hides the factory of the same name, hence the qualified call.
    children_.push_back(Node::text(std::string(text)));
  }
}

void Node::addAttribute(Node attribute) {
  if (kind_ != NodeKind::Element || attribute.kind_ != NodeKind::Attribute) return;
  auto same = std::find_if(attributes_.begin(), attributes_.end(),
                           [&](const Node& a) { return a.name_ == attribute.name_; });
  // Replacing in place keeps the attribute's position in the printed output.
  if (same != attributes_.end()) {
    *same = std::move(attribute);
  } else {
    attributes_.push_back(std::move(attribute));
  }
}

std::optional<std::string> Node::attributeValue(std::string_view name) const {
  for (const Node& a : attributes_) {
    // The whole qualified name must match: "lang" does not find "xml:lang". An attribute with an
    // empty value still differs from a missing one, which gives nullopt.
    if (a.name_ == name) return a.value_;
  }
  return std::nullopt;
}

void Node::addNamespace(std::string prefix, std::string uri) {
  if (kind_ != NodeKind::Element) return;
  for (auto& ns : namespaces_) {
    // Each prefix is declared once per element, since a repeated xmlns attribute would make the
    // output malformed.
    if (ns.first == prefix) {
      ns.second = std::move(uri);
      return;
    }
  }
  namespaces_.emplace_back(std::move(prefix), std::move(uri));
}

std::vector<const Node*> Node::childElements(std::string_view uri, std::string_view localName) const {
  std::vector<const Node*> out;
  for (const Node& child : children_) {
    // The result points into children_, so adding or clearing children, or destroying this node,
    // can leave the pointers dangling.
    if (child.isElement() && child.uri_ == uri && child.localName() == localName) out.push_back(&child);
  }
  return out;
}

std::vector<const Node*> Node::descendantsWithLocalName(std::string_view localName) const {
  std::vector<const Node*> out;
  // Depth-first, pre-order: document order.
  std::vector<const Node*> stack{this};
  while (!stack.empty()) {
    const Node* node = stack.back();
    stack.pop_back();
    if (!node->isElement()) continue;
    if (node->localName() == localName) out.push_back(node);
    // Children go on the stack last to first so that the first is popped next: for a then b, b is
    // pushed, then a, and a's subtree is finished before b.
    for (auto it = node->children_.rbegin(); it != node->children_.rend(); ++it) stack.push_back(&*it);
  }
  return out;
}

std::string escape(std::string_view text, bool attribute) {
  // Bytes that are no UTF-8 and characters XML cannot hold would make the
  // document unreadable: they become U+FFFD.
  std::string safe = xmlSafeText(wellFormedUtf8(text));
  std::string out;
  out.reserve(safe.size());
  // Going byte by byte is enough, because the bytes of a multi-byte UTF-8 character are all 0x80
  // or above and cannot match the ASCII cases.
  for (char c : safe) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      // A reader turns a raw carriage return into a line feed, and raw tabs
      // and line ends of an attribute value into blanks.
      case '\r':
        out += "&#13;";
        break;
      case '"':
        if (attribute) {
          out += "&quot;";
          break;
        }
        out += c;
        break;
      case '\t':
      case '\n':
        if (attribute) {
          out += c == '\t' ? "&#9;" : "&#10;";
          break;
        }
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Node::xmlString() const {
  std::string out;
  appendXml(out);
  return out;
}

void Node::appendXml(std::string& out) const {
  switch (kind_) {
    case NodeKind::Text:
      out += escape(value_, false);
      return;
    case NodeKind::Attribute:
      out += name_ + "=\"" + escape(value_, true) + "\"";
      return;
    case NodeKind::Element:
      break;
  }
  out += '<';
  out += name_;
  // Only declared namespaces are printed; uri_ is not consulted, so a URI given through setUri
  // needs a matching addNamespace to appear in the text.
  for (const auto& [prefix, uri] : namespaces_) {
    out += prefix.empty() ? " xmlns" : " xmlns:" + prefix;
    out += "=\"" + escape(uri, true) + "\"";
  }
  for (const Node& a : attributes_) {
    out += ' ';
    a.appendXml(out);
  }
  // The flag counts only while there are no children; other empty elements get a separate closing
  // tag.
  if (children_.empty() && compactEmpty_) {
    out += "/>";
    return;
  }
  out += '>';
  for (const Node& child : children_) child.appendXml(out);
  out += "</" + name_ + ">";
}

}  // namespace platform::xml
