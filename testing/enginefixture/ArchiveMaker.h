#pragma once

// Archives made by tests (and the benchmark): zip, gzip and tar, with the
// variants the engine must read or refuse. Test support only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace enginefixture {

struct ZipMember {
  std::string name;
  std::string content;
  bool deflate = true;
  bool descriptor = false;   // sizes and CRC after the data (flag bit 3)
  bool encrypted = false;    // flag bit 0 (the content is left as it is)
  uint16_t method = 0xFFFF;  // another method number than stored or deflate
  bool badCrc = false;
  int level = 6;  // deflate level
};
// zip64: sizes and offsets in zip64 extra fields and a zip64 end record.
std::string makeZip(const std::vector<ZipMember>& members, bool zip64 = false);

std::string deflateRaw(std::string_view content, int level = 6);
// One gzip member.
std::string gzip(std::string_view content, const std::string& name = "", int level = 6);

enum class TarNaming { kUstar, kPax, kGnuLongName };
struct TarMember {
  std::string name;
  std::string content;
};
// Numbers too large for their octal field are written in base-256.
std::string makeTar(const std::vector<TarMember>& members, TarNaming naming = TarNaming::kUstar);

// A GNU sparse member: its real size and the data chunks at their offsets
// (in order); everything else is a hole, absent from the archive.
struct SparseTarMember {
  std::string name;
  uint64_t realSize = 0;
  std::vector<std::pair<uint64_t, std::string>> chunks;
};
enum class TarSparse { kOldGnu, kPax10 };
std::string makeSparseTar(const SparseTarMember& member, TarSparse format);
// One member whose size field (or pax "size" record) states `statedSize`,
// followed by `content`, whatever its length.
std::string makeTarStatingSize(const std::string& name, const std::string& content, uint64_t statedSize,
                               bool paxSize = false);

}  // namespace enginefixture
