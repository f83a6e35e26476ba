// A threat-data set from the fuzzer, read as the engine reads its data folder
// (through the host's file functions, which this program exports), its
// type-3 files also through the archive-container interface, and then swept
// over bytes from the fuzzer.
//
// Input: parts separated by "|FILE|". The first byte of the first part holds
// flags, the rest is the manifest; the next parts are the manifest's files in
// its order, and a part after them is the stream swept.
//   flags bit 0: partial data allowed
//         bit 1: the files' lengths and check values are mended first, so
//                that their bodies are read rather than refused

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/Com.h"
#include "platform/engine/Options.h"
#include "platform/engine/Parcel.h"
#include "platform/engine/Sweep.h"
#include "platform/engine/ThreatData.h"

namespace {

constexpr std::string_view kFolder = "/fuzz/";

struct OpenFile {
  std::string bytes;
  size_t at = 0;
};

// The files of one input, by path, and the descriptors open on them.
std::map<std::string, std::string> files;
std::map<int, OpenFile> descriptors;
int nextDescriptor = 3;

void putU32(std::string& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
uint64_t getU(std::string_view bytes, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= uint64_t(uint8_t(bytes[at + i])) << (8 * i);
  return v;
}

// Sets a signature file's body length and check value, and each section
// check value of a container, to what the bytes hold.
void mendChecks(std::string& bytes) {
  if (bytes.size() >= 20 && bytes.compare(0, 8, "QXVDB1\r\n") == 0) {
    putU32(bytes, 12, static_cast<uint32_t>(bytes.size() - 20));
    putU32(bytes, 16, vdl::checkValue(std::string_view(bytes).substr(20)));
  } else if (bytes.size() >= 12 && bytes.compare(0, 8, std::string_view("QXVC1\r\n\0", 8)) == 0) {
    size_t at = 12;
    for (uint64_t count = getU(bytes, 8, 4); count > 0 && at + 2 <= bytes.size(); --count) {
      at += 2 + getU(bytes, at, 2);
      if (at + 8 > bytes.size()) return;
      const uint64_t length = getU(bytes, at, 4);
      if (length > bytes.size() - at - 8) return;
      putU32(bytes, at + 4, vdl::checkValue(std::string_view(bytes).substr(at + 8, length)));
      at += 8 + length;
    }
  }
}

void readThroughParceler(const std::string& baseName) {
  static const QaviFileAccess access = {kQaviFileAccessTag, VENG_open, VENG_read, VENGi_lseek, {}, VENG_close};
  const QaviParcelOptions options = {kQaviParcelOptionsTag, {}, {"", nullptr}};
  void* container = nullptr;
  if (qavi::createParceler(&container, &IID_IParceler, kFolder.data(), baseName.c_str(), &options, &access) !=
      QAVI_PARCEL_OK)
    return;
  void* list = nullptr;
  if (qavi::createParcelArchList(&list, &IID_IParcArchList, container, vdl::kArchiveSection) == QAVI_PARCEL_OK) {
    const auto* table = reinterpret_cast<const QaviParcArchListVtbl*>(static_cast<QaviUnknown*>(list)->lpVtbl);
    uint16_t count = 0;
    table->GetArchiveTypeCount(list, &count);
    void* item = nullptr;
    while (table->GetNextArchiveType(list, &IID_IParcArchInfo, &item) == QAVI_PARCEL_OK) {
      const auto* info = reinterpret_cast<const QaviParcArchInfoVtbl*>(static_cast<QaviUnknown*>(item)->lpVtbl);
      char name[8];
      info->GetOptionName(item, name, sizeof name);
      qavi::releaseFace(item);
    }
    qavi::releaseFace(list);
  }
  qavi::releaseFace(container);
}

}  // namespace

// The host's functions, over the input's files.
extern "C" {
int VENG_open(const char* path, int, ...) {
  auto it = files.find(path);
  if (it == files.end()) {
    errno = ENOENT;
    return -1;
  }
  descriptors[nextDescriptor] = {it->second, 0};
  return nextDescriptor++;
}
int VENG_read(int fd, void* buffer, int32_t length) {
  auto it = descriptors.find(fd);
  if (it == descriptors.end() || length < 0) return -1;
  OpenFile& f = it->second;
  const size_t n = std::min<size_t>(static_cast<size_t>(length), f.bytes.size() - f.at);
  std::memcpy(buffer, f.bytes.data() + f.at, n);
  f.at += n;
  return static_cast<int>(n);
}
int VENG_close(int fd) { return descriptors.erase(fd) ? 0 : -1; }
int VENGi_fstat(int fd, struct stat* status) {
  auto it = descriptors.find(fd);
  if (it == descriptors.end()) return -1;
  *status = {};
  status->st_mode = S_IFREG | 0644;
  status->st_size = static_cast<off_t>(it->second.bytes.size());
  return 0;
}
int64_t VENGi_lseek(int fd, int32_t offset, int whence) {
  auto it = descriptors.find(fd);
  if (it == descriptors.end() || whence != SEEK_SET || offset < 0) return -1;
  it->second.at = std::min<size_t>(static_cast<size_t>(offset), it->second.bytes.size());
  return static_cast<int64_t>(it->second.at);
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t at = input.find("|FILE|", start);
    parts.push_back(input.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) break;
    start = at + 6;
  }
  if (parts[0].empty()) return 0;
  const uint8_t flags = static_cast<uint8_t>(parts[0][0]);
  const std::string_view manifestText = parts[0].substr(1);

  files.clear();
  descriptors.clear();
  files[std::string(kFolder) + vdl::kManifestName] = std::string(manifestText);
  const auto manifest = vdl::parseManifest(manifestText);
  size_t next = 1;
  if (manifest) {
    // The manifest written back reads as the same manifest.
    const std::string written = vdl::writeManifest(*manifest);
    const auto again = vdl::parseManifest(written);
    if (!again || vdl::writeManifest(*again) != written) std::abort();
    for (const vdl::DataFile& f : manifest->files) {
      if (next >= parts.size()) break;
      std::string bytes(parts[next++]);
      if (flags & 2) mendChecks(bytes);
      files[std::string(kFolder) + f.name] = bytes;
      // What reads back is written the same.
      if (f.type == 0) {
        if (auto s = vdl::decodeSignatures(bytes); s && vdl::encodeSignatures(*s) != bytes) std::abort();
      } else {
        if (auto c = vdl::decodeContainer(bytes); c && vdl::encodeContainer(*c) != bytes) std::abort();
        readThroughParceler(f.name);
      }
    }
  }

  std::shared_ptr<const qavi::ThreatData> threats;
  qavi::LoadOptions load;
  load.allowPartial = flags & 1;
  const QAVI_RESULT result = qavi::readThreatData(std::string(kFolder), load, threats);
  if (result < 0 || !threats || next >= parts.size()) return 0;

  qavi::Options options;
  options.set("FullSweep", 3, "1");
  options.set("PuaDetection", 3, "1");
  qavi::SweepHooks hooks(nullptr, nullptr, "");
  qavi::DetectionSink sink(options, hooks);
  qavi::PatternScanner scanner(*threats, sink, "");
  const std::string_view stream = parts[next];
  const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
  const size_t half = stream.size() / 2;
  if (scanner.feed(bytes, half) && scanner.feed(bytes + half, stream.size() - half)) scanner.finish();
  return 0;
}
