#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/xml/Node.h"

// Reads an XML document into a Node tree (expat, namespace-aware). Element and
// attribute names keep their prefixes; each element and prefixed attribute also
// carries its namespace URI. Comments and processing instructions are dropped.
namespace platform::xml {

// The document's root element, or nothing when the text is not well-formed.
std::optional<Node> parseDocument(std::string_view text);
// The same for a file; nothing when it cannot be read or parsed.
std::optional<Node> parseFile(const std::filesystem::path& path);

}  // namespace platform::xml
