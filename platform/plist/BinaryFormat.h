#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/codec/Endian.h"

// The format: "bplist00", the objects, a table of their offsets, and a
// 32-byte trailer (offset size, reference size, object count, top object,
// table offset). Each object starts with a marker byte: kind in the high
// nibble, a count or size in the low one (0xF: an integer object with the
// count follows). Containers hold references (object numbers) of a fixed size.

namespace platform::plist::bplist {

inline constexpr std::uint8_t kHeader[] = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
inline constexpr std::size_t kHeaderSize = sizeof kHeader;
inline constexpr std::size_t kTrailerSize = 32;

enum Marker : std::uint8_t {
  kFalse = 0x08,
  kTrue = 0x09,
  kInt = 0x10,
  kReal = 0x20,
  kDate = 0x33,
  kData = 0x40,
  kAscii = 0x50,
  kUtf16 = 0x60,
  kUid = 0x80,
  kArray = 0xA0,
  kSet = 0xC0,
  kDict = 0xD0,
};

inline unsigned widthFor(std::uint64_t largest) {
  if (largest <= 0xFF) return 1;
  if (largest <= 0xFFFF) return 2;
  if (largest <= 0xFFFFFFFFu) return 4;
  return 8;
}

inline std::uint64_t getBig(const std::uint8_t* p, std::size_t width) { return loadBigEndian(p, width); }

}  // namespace platform::plist::bplist
