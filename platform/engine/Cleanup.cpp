#include "platform/engine/Cleanup.h"

namespace qavi {

namespace {

// Text for an attribute value in double quotes. Line ends and tabs as
// character references, which attribute-value normalisation leaves alone.
// (The engine links nothing of the platform layer, whose XML printer does the same.)
std::string attributeText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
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
      case '"':
        out += "&quot;";
        break;
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string cleanupItem(const Detection& d, uint32_t item) {
  if (!d.disinfectable || !d.location.empty()) return {};
  switch (item) {
    case kQaviCleanupXml: {
      std::string xml = "<cleanup version=\"1\"><threat name=\"" + attributeText(d.name) + "\"/>";
      // Whoever cleans needs to know which file the range belongs to.
      if (!d.file.empty()) xml += "<file path=\"" + attributeText(d.file) + "\"/>";
      return xml + "<remove offset=\"" + std::to_string(d.offset) + "\" length=\"" +
             std::to_string(d.length) + "\"/></cleanup>" + std::string(1, '\0');
    }
    case kQaviCleanupModule:
      return std::string("quarix-marker") + std::string(1, '\0');
    case kQaviCleanupFunction:
      return std::string("remove-range") + std::string(1, '\0');
    case kQaviCleanupByteCode: {
      std::string code(12, '\0');
      for (int i = 0; i < 8; ++i) code[i] = static_cast<char>((d.offset >> (8 * i)) & 0xFF);
      for (int i = 0; i < 4; ++i) code[8 + i] = static_cast<char>((d.length >> (8 * i)) & 0xFF);
      return code;
    }
    default:
      return {};
  }
}

}  // namespace qavi
