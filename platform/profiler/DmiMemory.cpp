/*
 * Turns the raw bytes of one SMBIOS structure into a MemoryDevice, or into nothing when the type
 * or the lengths do not fit. The numeric fields are read from the formatted part alone, through
 * helpers that give 0 for what lies beyond its end, so shorter structures still parse. The text
 * fields hold only a string number, which is looked up in the zero-terminated strings that follow
 * the formatted part.
 */
#include "platform/profiler/DmiMemory.h"

#include <vector>

#include "platform/profiler/ProbeFiles.h"

namespace platform::probe {

namespace {

constexpr std::uint8_t kMemoryDeviceType = 17;

// Little-endian, low byte first. A field that does not lie wholly inside `raw` reads as 0, which
// the caller takes as unknown.
unsigned word(std::span<const std::uint8_t> raw, std::size_t at) {
  return at + 1 < raw.size() ? raw[at] | (raw[at + 1] << 8) : 0;
}

std::uint32_t dword(std::span<const std::uint8_t> raw, std::size_t at) {
  return at + 3 < raw.size() ? static_cast<std::uint32_t>(word(raw, at) | (word(raw, at + 2) << 16)) : 0;
}

// The names of the memory type codes.
std::string typeName(std::uint8_t code) {
  switch (code) {
    case 0x03:
      return "DRAM";
    case 0x0F:
      return "SDRAM";
    case 0x11:
      return "RDRAM";
    case 0x12:
      return "DDR";
    case 0x13:
      return "DDR2";
    case 0x14:
      return "DDR2 FB-DIMM";
    case 0x18:
      return "DDR3";
    case 0x1A:
      return "DDR4";
    case 0x1B:
      return "LPDDR";
    case 0x1C:
      return "LPDDR2";
    case 0x1D:
      return "LPDDR3";
    case 0x1E:
      return "LPDDR4";
    case 0x20:
      return "HBM";
    case 0x21:
      return "HBM2";
    case 0x22:
      return "DDR5";
    case 0x23:
      return "LPDDR5";
    default:
      return {};
  }
}

// The numbered strings that follow the formatted part (1-based).
std::vector<std::string> strings(std::span<const std::uint8_t> raw, std::size_t formatted) {
  std::vector<std::string> out;
  std::string current;
  for (std::size_t i = formatted; i < raw.size(); ++i) {
    if (raw[i] != 0) {
      current += static_cast<char>(raw[i]);
      continue;
    }
    // Two zeros in a row leave `current` empty at the second one. A last string without its
    // closing zero is not added.
    if (current.empty()) break;  // the second zero of the pair ends the set
    out.push_back(std::move(current));
    // A moved-from string has an unspecified value, so it is emptied before the next string is
    // gathered.
    current.clear();
  }
  return out;
}

}  // namespace

std::optional<MemoryDevice> parseMemoryDevice(std::span<const std::uint8_t> raw) {
  // A length of 0x15 covers the bytes at 0x10 and 0x12 that are read below without a check of
  // their own. The last condition keeps first() within the data.
  if (raw.size() < 0x15 || raw[0] != kMemoryDeviceType || raw[1] < 0x15 || raw[1] > raw.size())
    return std::nullopt;
  const std::size_t formatted = raw[1];
  const auto head = raw.first(formatted);
  MemoryDevice device;
  const unsigned size = word(head, 0x0C);
  if (size == 0x7FFF) {
    // 0x7FFF says that the size is in the 32-bit field at 0x1C, in MiB: 8192 there becomes 8192 <<
    // 20 bytes, or 8 GiB. The cast comes before the shift because such sizes overflow 32 bits.
    device.size = static_cast<std::uint64_t>(dword(head, 0x1C) & 0x7FFFFFFF) << 20;
  } else if (size != 0xFFFF) {
    // Bit 15 counts in KiB, otherwise in MiB.
    device.size = (size & 0x8000) ? static_cast<std::uint64_t>(size & 0x7FFF) << 10
                                  : static_cast<std::uint64_t>(size) << 20;
  }
  device.type = typeName(head[0x12]);
  const unsigned speed = word(head, 0x15);
  device.speed = speed == 0xFFFF ? 0 : speed;
  const auto texts = strings(raw, formatted);
  const std::uint8_t locator = head[0x10];
  // String numbers start at 1. Number 0 means no string, and a number past the last string leaves
  // the locator empty as well.
  if (locator > 0 && locator <= texts.size()) device.locator = collapsedText(texts[locator - 1]);
  return device;
}

}  // namespace platform::probe
