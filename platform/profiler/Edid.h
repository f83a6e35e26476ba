#pragma once

#include <cstdint>
#include <span>
#include <string>

// The display's own name in its EDID (the monitor-name descriptor of the
// base block); empty when it has none or the bytes are no EDID.
namespace platform::probe {

std::string edidMonitorName(std::span<const std::uint8_t> edid);

}  // namespace platform::probe
