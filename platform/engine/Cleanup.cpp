#include "platform/engine/Cleanup.h"

namespace qavi {

std::string cleanupItem(const Detection& d, uint32_t item) {
  if (!d.disinfectable || !d.location.empty()) return {};
  switch (item) {
    case kQaviCleanupXml:
      return std::string("<cleanup version=\"1\"><threat name=\"") + d.name + "\"/><remove offset=\"" +
             std::to_string(d.offset) + "\" length=\"" + std::to_string(d.length) + "\"/></cleanup>" +
             std::string(1, '\0');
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
