/*
 * Turns XML text into a Node tree by letting expat drive callbacks that share one ParseState.
 * Namespace declarations are collected first and attached to the next start tag. Open elements
 * wait on a stack, and each end tag moves the finished element into its parent or, at the bottom,
 * into the result. Reading a file loads it whole and takes the same path.
 */
#include "platform/xml/Parser.h"

#include <expat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace platform::xml {
namespace {

// Expat reports namespaced names as "uri\nlocal\nprefix".
constexpr char kSeparator = '\n';

struct ExpatName {
  std::string uri;
  std::string qualified;
};

// Rebuilds the prefixed name from the parts: "urn:a\nitem\nx" gives uri "urn:a" and "x:item",
// "urn:a\nitem" gives "item", and a name without a separator has an empty uri.
ExpatName splitName(const char* raw) {
  std::string_view name(raw);
  auto first = name.find(kSeparator);
  if (first == std::string_view::npos) return {"", std::string(name)};
  std::string uri(name.substr(0, first));
  std::string_view rest = name.substr(first + 1);
  auto second = rest.find(kSeparator);
  if (second == std::string_view::npos) return {uri, std::string(rest)};
  std::string qualified(rest.substr(second + 1));
  qualified += ':';
  qualified += rest.substr(0, second);
  return {uri, qualified};
}

struct ParseState {
  std::vector<Node> stack;
  std::optional<Node> root;
  // Expat reports an element's declarations just before its start tag, so they wait here until
  // onStart creates the node.
  std::vector<std::pair<std::string, std::string>> pendingNamespaces;
};

void XMLCALL onStart(void* data, const char* name, const char** attributes) {
  auto* state = static_cast<ParseState*>(data);
  ExpatName n = splitName(name);
  Node element = Node::element(n.qualified);
  element.setUri(n.uri);
  for (auto& [prefix, uri] : state->pendingNamespaces) element.addNamespace(prefix, uri);
  state->pendingNamespaces.clear();
  // The array alternates names and values and ends with a null pointer.
  for (int i = 0; attributes[i] && attributes[i + 1]; i += 2) {
    ExpatName a = splitName(attributes[i]);
    Node attribute = Node::attribute(a.qualified, attributes[i + 1]);
    attribute.setUri(a.uri);
    element.addAttribute(std::move(attribute));
  }
  state->stack.push_back(std::move(element));
}

void XMLCALL onEnd(void* data, const char*) {
  auto* state = static_cast<ParseState*>(data);
  Node done = std::move(state->stack.back());
  state->stack.pop_back();
  if (state->stack.empty()) {
    state->root = std::move(done);
  } else {
    state->stack.back().addChild(std::move(done));
  }
}

void XMLCALL onText(void* data, const char* text, int length) {
  auto* state = static_cast<ParseState*>(data);
  if (state->stack.empty()) return;
  state->stack.back().appendText(std::string_view(text, static_cast<size_t>(length)));
}

// The prefix is null for a default namespace and the uri is null when one is undeclared; both are
// stored as empty strings.
void XMLCALL onNamespace(void* data, const char* prefix, const char* uri) {
  auto* state = static_cast<ParseState*>(data);
  state->pendingNamespaces.emplace_back(prefix ? prefix : "", uri ? uri : "");
}

struct ParserDeleter {
  void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

}  // namespace

std::optional<Node> parseDocument(std::string_view text) {
  std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreateNS(nullptr, kSeparator));
  if (!parser) return std::nullopt;
  ParseState state;
  XML_SetUserData(parser.get(), &state);
  XML_SetReturnNSTriplet(parser.get(), 1);
  XML_SetElementHandler(parser.get(), onStart, onEnd);
  XML_SetCharacterDataHandler(parser.get(), onText);
  XML_SetStartNamespaceDeclHandler(parser.get(), onNamespace);
  // Feed in slices so a document above INT_MAX bytes cannot overflow the length.
  constexpr size_t kSlice = 1 << 20;
  size_t offset = 0;
  // The body runs at least once, so empty text still reaches expat as a final slice of length 0
  // and is rejected for having no root. A text of 2.5 MiB goes in as 1, 1 and 0.5 MiB, with last
  // set on the third.
  do {
    size_t length = std::min(kSlice, text.size() - offset);
    bool last = offset + length == text.size();
    if (XML_Parse(parser.get(), text.data() + offset, static_cast<int>(length), last) != XML_STATUS_OK) {
      return std::nullopt;
    }
    offset += length;
  } while (offset < text.size());
  return std::move(state.root);
}

std::optional<Node> parseFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return parseDocument(buffer.str());
}

}  // namespace platform::xml
