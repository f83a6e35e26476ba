#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// One memory device of the firmware's SMBIOS tables (structure type 17), as
// the kernel gives it in sys/firmware/dmi/entries/17-N/raw.
namespace platform::probe {

struct MemoryDevice {
  std::string locator;     // "DIMM 0", "ChannelA-DIMM0"
  std::uint64_t size = 0;  // bytes; 0 for an empty slot or an unknown size
  unsigned speed = 0;      // MT/s; 0 when unknown
  std::string type;        // "DDR4", ...; empty when unknown
};

// Nothing when the bytes are no memory-device structure.
std::optional<MemoryDevice> parseMemoryDevice(std::span<const std::uint8_t> raw);

}  // namespace platform::probe
