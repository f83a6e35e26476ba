/*
 * Builds zip, gzip and tar archives in memory, including ones whose stated sizes, CRCs or methods
 * do not match their data. The zip and gzip makers share raw deflate, CRC-32 and the little-endian
 * writers. The tar makers combine tarHeader, which seals its checksum, with addEntry, which pads
 * to 512-byte blocks, and end the archive with 1024 zero bytes.
 */
#include "testing/enginefixture/ArchiveMaker.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace enginefixture {
namespace {

// Least significant byte first. Bits above the low 16 are dropped, so name lengths must stay below
// 65536.
void put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A negative windowBits asks zlib for raw deflate, without the wrapper that zip and gzip replace
// with their own.
std::string compress(std::string_view content, int level, int windowBits) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out;
  std::string buffer(1 << 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  size_t left = content.size();
  int flush = Z_NO_FLUSH;
  do {
    // avail_in is narrower than size_t, hence slices of at most 1 GiB. Empty content still makes
    // one pass with Z_FINISH, which yields a valid empty stream.
    const size_t n = std::min<size_t>(left, 1u << 30);
    zs.avail_in = static_cast<uInt>(n);
    left -= n;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // A full output buffer may mean more is pending, so deflate is called again. Space left over
    // means this slice is used up.
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
      zs.avail_out = static_cast<uInt>(buffer.size());
      deflate(&zs, flush);
      out.append(buffer.data(), buffer.size() - zs.avail_out);
    } while (zs.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&zs);
  return out;
}

uint32_t crcOf(std::string_view content) {
  uLong crc = crc32(0, Z_NULL, 0);
  for (size_t at = 0; at < content.size();) {
    const size_t n = std::min<size_t>(content.size() - at, 1u << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(content.data() + at), static_cast<uInt>(n));
    at += n;
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace

std::string deflateRaw(std::string_view content, int level) { return compress(content, level, -MAX_WBITS); }

std::string gzip(std::string_view content, const std::string& name, int level) {
  std::string raw = compress(content, level, -MAX_WBITS);
  // Ten fixed bytes: magic, method 8 for deflate, flags, a zero time, extra flags and the system.
  // Flag 8 announces a zero-terminated name after them.
  std::string out = {'\x1f', '\x8b', 8, static_cast<char>(name.empty() ? 0 : 8), 0, 0, 0, 0, 0, 3};
  if (!name.empty()) {
    out += name;
    out.push_back('\0');
  }
  out += raw;
  put32(out, crcOf(content));
  put32(out, static_cast<uint32_t>(content.size()));
  return out;
}

std::string makeZip(const std::vector<ZipMember>& members, bool zip64) {
  std::string out, directory;
  for (const ZipMember& m : members) {
    // An explicit method only labels the member: with method 12 both headers say 12 while the
    // content stays uncompressed. With 0xFFFF, `deflate` chooses between 8 and 0.
    const bool deflated = m.method == 0xFFFF && m.deflate;
    const uint16_t method = m.method != 0xFFFF ? m.method : (deflated ? 8 : 0);
    const std::string data = deflated ? deflateRaw(m.content, m.level) : m.content;
    uint32_t crc = crcOf(m.content);
    if (m.badCrc) crc ^= 0x5A5A5A5A;
    const uint16_t flags = static_cast<uint16_t>((m.encrypted ? 1 : 0) | (m.descriptor ? 8 : 0));
    const uint64_t offset = out.size();
    std::string extra;
    // Zip64 extra field, tag 1: the uncompressed size comes first, the reverse of the fixed fields
    // below.
    if (zip64) {
      put16(extra, 1);
      put16(extra, 16);
      put64(extra, m.content.size());
      put64(extra, data.size());
    }
    put32(out, 0x04034b50);
    put16(out, zip64 ? 45 : 20);
    put16(out, flags);
    put16(out, method);
    put32(out, 0);  // time and date
    // With a descriptor the real values follow the data. Otherwise zip64 fills the sizes with
    // ones, sending the reader to the extra field even for small members.
    put32(out, m.descriptor ? 0 : crc);
    put32(out, m.descriptor ? 0 : (zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(data.size())));
    put32(out, m.descriptor ? 0 : (zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(m.content.size())));
    put16(out, static_cast<uint32_t>(m.name.size()));
    put16(out, static_cast<uint32_t>(extra.size()));
    out += m.name + extra + data;
    if (m.descriptor) {
      put32(out, 0x08074b50);
      put32(out, crc);
      if (zip64) {
        put64(out, data.size());
        put64(out, m.content.size());
      } else {
        put32(out, static_cast<uint32_t>(data.size()));
        put32(out, static_cast<uint32_t>(m.content.size()));
      }
    }
    std::string centralExtra;
    if (zip64) {
      put16(centralExtra, 1);
      put16(centralExtra, 24);
      put64(centralExtra, m.content.size());
      put64(centralExtra, data.size());
      put64(centralExtra, offset);
    }
    put32(directory, 0x02014b50);
    put16(directory, zip64 ? 45 : 20);
    put16(directory, zip64 ? 45 : 20);
    put16(directory, flags);
    put16(directory, method);
    put32(directory, 0);
    put32(directory, crc);
    put32(directory, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(data.size()));
    put32(directory, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(m.content.size()));
    put16(directory, static_cast<uint32_t>(m.name.size()));
    put16(directory, static_cast<uint32_t>(centralExtra.size()));
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(offset));
    directory += m.name + centralExtra;
  }
  // The directory was gathered separately, so appending it here leaves the member offsets recorded
  // in it correct.
  const uint64_t dirOffset = out.size();
  out += directory;
  if (zip64) {
    const uint64_t recordOffset = out.size();
    put32(out, 0x06064b50);
    // The size leaves out the signature and this field itself: 2 + 2 + 4 + 4 + 4 * 8 = 44. A field
    // added to the record must be counted here.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, members.size());
    put64(out, members.size());
    put64(out, directory.size());
    put64(out, dirOffset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, recordOffset);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, zip64 ? 0xFFFF : static_cast<uint32_t>(members.size()));
  put16(out, zip64 ? 0xFFFF : static_cast<uint32_t>(members.size()));
  put32(out, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(directory.size()));
  put32(out, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(dirOffset));
  put16(out, 0);
  return out;
}

namespace {

// Octal when it fits the field with its terminator, else base-256.
void tarNumber(char* field, size_t width, uint64_t value) {
  // A width of 12 holds 11 octal digits, so values below 2^33 stay octal. 2^33 itself becomes
  // base-256: field[0] is the 0x80 marker, field[7] is 2 and the rest are zero.
  if (value < (uint64_t(1) << (3 * (width - 1)))) {
    std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1),
                  static_cast<unsigned long long>(value));
    return;
  }
  std::memset(field, 0, width);
  field[0] = static_cast<char>(0x80);
  for (size_t i = width - 1; i > 0 && value; --i, value >>= 8) field[i] = static_cast<char>(value & 0xFF);
}

// The sum counts its own field as eight spaces, so they are set first. Any later change to the
// header needs another call. The largest possible sum, 130560, fits six octal digits.
void sealTarHeader(std::string& h) {
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(h.data() + 148, 8, "%06o", sum);
  h[155] = ' ';
}

std::string tarHeader(const std::string& name, uint64_t size, char type, bool ustarPrefix) {
  std::string h(512, '\0');
  std::string stored = name, prefix;
  // Searching back from index 155 keeps the prefix within its field. A 120-byte name with its last
  // slash at 40 splits into 40 and 79 bytes. Without a usable slash the name is cut to 100.
  if (ustarPrefix && name.size() > 100) {
    const size_t slash = name.rfind('/', 155);
    if (slash != std::string::npos) {
      prefix = name.substr(0, slash);
      stored = name.substr(slash + 1);
    }
  }
  std::memcpy(h.data(), stored.data(), std::min<size_t>(stored.size(), 100));
  std::snprintf(h.data() + 100, 8, "%07o", 0644);
  std::snprintf(h.data() + 108, 8, "%07o", 0);
  std::snprintf(h.data() + 116, 8, "%07o", 0);
  tarNumber(h.data() + 124, 12, size);
  std::snprintf(h.data() + 136, 12, "%011o", 0);
  h[156] = type;
  std::memcpy(h.data() + 257, "ustar", 6);
  std::memcpy(h.data() + 263, "00", 2);
  std::memcpy(h.data() + 345, prefix.data(), std::min<size_t>(prefix.size(), 155));
  sealTarHeader(h);
  return h;
}

void addEntry(std::string& out, const std::string& header, const std::string& content) {
  out += header + content;
  // The outer modulo prevents an extra block when the content ends on a boundary: 700 bytes get
  // 324 zeros, 512 get none.
  out.append((512 - content.size() % 512) % 512, '\0');
}

// The length counts its own digits, so it is raised until it agrees. For path=ab the rest takes 9
// bytes: 10 fails because 2 + 9 = 11, so 11 is written.
std::string paxRecord(const std::string& key, const std::string& value) {
  const std::string record = " " + key + "=" + value + "\n";
  size_t length = record.size() + 1;
  while (std::to_string(length).size() + record.size() != length) ++length;
  return std::to_string(length) + record;
}

}  // namespace

// The chunks are joined without their holes, and the map tells where each belongs. Pax 1.0 puts it
// as text before the data, old GNU in the header and extension blocks.
std::string makeSparseTar(const SparseTarMember& member, TarSparse format) {
  std::string data;
  for (const auto& [offset, bytes] : member.chunks) data += bytes;
  std::string out;
  if (format == TarSparse::kPax10) {
    std::string map = std::to_string(member.chunks.size()) + "\n";
    for (const auto& [offset, bytes] : member.chunks)
      map += std::to_string(offset) + "\n" + std::to_string(bytes.size()) + "\n";
    map.append((512 - map.size() % 512) % 512, '\0');
    const std::string records = paxRecord("GNU.sparse.major", "1") + paxRecord("GNU.sparse.minor", "0") +
                                paxRecord("GNU.sparse.name", member.name) +
                                paxRecord("GNU.sparse.realsize", std::to_string(member.realSize));
    addEntry(out, tarHeader("PaxHeaders/sparse", records.size(), 'x', false), records);
    addEntry(out,
             tarHeader("GNUSparseFile.0/" + member.name.substr(0, 60), map.size() + data.size(), '0', false),
             map + data);
  } else {
    std::string h = tarHeader(member.name, data.size(), 'S', false);
    std::memcpy(h.data() + 257, "ustar  ", 8);  // the old GNU magic
    std::vector<std::string> extensions;
    for (size_t i = 0; i < member.chunks.size(); ++i) {
      char* at;
      if (i < 4) {
        at = h.data() + 386 + 24 * i;
      } else {
        // The header takes four entries of 24 bytes, an extension block 21, so chunk 4 opens the
        // first block and chunk 25 the second.
        if ((i - 4) % 21 == 0) extensions.emplace_back(512, '\0');
        at = extensions.back().data() + 24 * ((i - 4) % 21);
      }
      tarNumber(at, 12, member.chunks[i].first);
      tarNumber(at + 12, 12, member.chunks[i].second.size());
    }
    // Each flag says that another extension block follows, so the last block keeps zero.
    h[482] = extensions.empty() ? 0 : 1;
    for (size_t i = 0; i + 1 < extensions.size(); ++i) extensions[i][504] = 1;
    tarNumber(h.data() + 483, 12, member.realSize);
    // The magic, map and real size were written after tarHeader sealed the header, so the checksum
    // is redone.
    sealTarHeader(h);
    out += h;
    for (const std::string& e : extensions) out += e;
    addEntry(out, "", data);
  }
  out.append(1024, '\0');
  return out;
}

std::string makeTarStatingSize(const std::string& name, const std::string& content, uint64_t statedSize,
                               bool paxSize) {
  std::string out;
  // With paxSize the member's own size field stays 0 and only the pax record states the size.
  // Padding follows the real content length, not the stated one.
  if (paxSize) {
    const std::string records = paxRecord("size", std::to_string(statedSize));
    addEntry(out, tarHeader("PaxHeaders/size", records.size(), 'x', false), records);
    out += tarHeader(name, 0, '0', false);
  } else {
    out += tarHeader(name, statedSize, '0', false);
  }
  addEntry(out, "", content);
  out.append(1024, '\0');
  return out;
}

std::string makeTar(const std::vector<TarMember>& members, TarNaming naming) {
  std::string out;
  for (const TarMember& m : members) {
    if (naming == TarNaming::kPax) {
      const std::string record = paxRecord("path", m.name);
      addEntry(out, tarHeader("PaxHeaders/x", record.size(), 'x', false), record);
      addEntry(out, tarHeader(m.name.substr(0, 99), m.content.size(), '0', false), m.content);
    } else if (naming == TarNaming::kGnuLongName) {
      // The long name is stored with a terminating zero, which the entry's size counts.
      const std::string name = m.name + std::string(1, '\0');
      addEntry(out, tarHeader("././@LongLink", name.size(), 'L', false), name);
      addEntry(out, tarHeader(m.name.substr(0, 99), m.content.size(), '0', false), m.content);
    } else {
      addEntry(out, tarHeader(m.name, m.content.size(), '0', true), m.content);
    }
  }
  out.append(1024, '\0');
  return out;
}

}  // namespace enginefixture
