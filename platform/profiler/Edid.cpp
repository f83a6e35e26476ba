#include "platform/profiler/Edid.h"

#include <array>

#include "platform/profiler/ProbeFiles.h"

namespace platform::probe {

namespace {

constexpr std::array<std::uint8_t, 8> kHeader = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::size_t kBaseBlock = 128;
constexpr std::size_t kDescriptors[] = {54, 72, 90, 108};
constexpr std::uint8_t kMonitorNameTag = 0xFC;

}  // namespace

std::string edidMonitorName(std::span<const std::uint8_t> edid) {
  if (edid.size() < kBaseBlock) return {};
  for (std::size_t i = 0; i < kHeader.size(); ++i)
    if (edid[i] != kHeader[i]) return {};
  for (std::size_t at : kDescriptors) {
    const auto d = edid.subspan(at, 18);
    // A display descriptor starts with a zero pixel clock.
    if (d[0] != 0 || d[1] != 0 || d[3] != kMonitorNameTag) continue;
    std::string name;
    for (std::size_t i = 5; i < d.size() && d[i] != 0x0A; ++i) {
      // Printable ASCII only: the name is outside input.
      if (d[i] >= 0x20 && d[i] < 0x7F) name += static_cast<char>(d[i]);
    }
    return collapsedText(name);
  }
  return {};
}

}  // namespace platform::probe
