/*
 * Finds a container file through the caller's own file functions, decodes it into sections and
 * hands it out as a COM-style object. A list is then made from one named section of that
 * container, and each step through the list creates a separate object for one archive type.
 * Container and list own their decoded data, and the list keeps no pointer back to its container.
 * Failures are 16-bit codes, and the out pointer is nulled before the other arguments are checked.
 */
#include "platform/engine/Parcel.h"

#include <fcntl.h>

#include <string>
#include <vector>

#include "platform/engine/Com.h"
#include "platform/engine/format/VdlFormat.h"

namespace qavi {
namespace {

// Its table offers nothing beyond the three common entries; the sections are reached only inside
// the engine, through of() and section().
class Container final : public Object {
 public:
  explicit Container(std::vector<vdl::Section> sections) : sections_(std::move(sections)) {}
  void* face(const QaviGuid& iid) override {
    return iid == IID_IUnknown || iid == IID_IParceler ? &face_ : nullptr;
  }
  void* self() { return &face_; }
  // Comparing the table pointer tells a container from the engine's other objects, so a list
  // passed by mistake gives null. The first field is read for this, so a non-null pointer must
  // point to a live object.
  static Container* of(void* self) {
    return self && static_cast<Face*>(self)->lpVtbl == static_cast<const void*>(&kTable)
               ? objectOf<Container>(self)
               : nullptr;
  }
  // The first section of that name wins. The pointer leads into sections_ and is good only while
  // the container lives.
  const vdl::Section* section(const char* name) const {
    for (const vdl::Section& s : sections_)
      if (s.name == name) return &s;
    return nullptr;
  }

 private:
  static constexpr QaviParcelVtbl kTable = {faceQueryInterface, faceAddRef, faceRelease};
  Face face_{&kTable, this};
  std::vector<vdl::Section> sections_;
};

class ArchInfo final : public Object {
 public:
  explicit ArchInfo(vdl::ArchiveType type) : type_(std::move(type)) {}
  void* face(const QaviGuid& iid) override {
    return iid == IID_IUnknown || iid == IID_IParcArchInfo ? &face_ : nullptr;
  }
  void* self() { return &face_; }

 private:
  static uint16_t optionName(void* self, char* buffer, uint32_t size) {
    auto* a = objectOf<ArchInfo>(self);
    if (!a || !buffer || size == 0) return QAVI_PARCEL_E_INVALID;
    const std::string& name = a->type_.optionName;
    // Size 0 was refused above, as size - 1 would wrap around. A longer name is cut and still
    // answers success: "GZip" with size 4 becomes "GZi".
    const size_t n = std::min<size_t>(name.size(), size - 1);
    std::memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
    return QAVI_PARCEL_OK;
  }
  // Entries are called by position: the filler takes 3 so that optionName lands on 4.
  static constexpr QaviParcArchInfoVtbl kTable = {faceQueryInterface, faceAddRef, faceRelease, notImplemented,
                                                  optionName};
  Face face_{&kTable, this};
  vdl::ArchiveType type_;
};

class ArchList final : public Object {
 public:
  explicit ArchList(std::vector<vdl::ArchiveType> types) : types_(std::move(types)) {}
  void* face(const QaviGuid& iid) override {
    return iid == IID_IUnknown || iid == IID_IParcArchList ? &face_ : nullptr;
  }
  void* self() { return &face_; }

 private:
  // Gives the whole number of types, capped to fit 16 bits, however far next() has moved.
  static uint16_t count(void* self, uint16_t* out) {
    auto* l = objectOf<ArchList>(self);
    if (!l || !out) return QAVI_PARCEL_E_INVALID;
    *out = static_cast<uint16_t>(std::min<size_t>(l->types_.size(), 0xFFFF));
    return QAVI_PARCEL_OK;
  }
  static uint16_t next(void* self, const QaviGuid* iid, void** item) {
    auto* l = objectOf<ArchList>(self);
    if (!l || !iid || !item) return QAVI_PARCEL_E_INVALID;
    *item = nullptr;
    // Checked before the position moves, so asking for a wrong interface uses up no entry.
    if (!(*iid == IID_IParcArchInfo)) return QAVI_PARCEL_E_NOINTERFACE;
    if (l->next_ >= l->types_.size()) return QAVI_PARCEL_E_NOTFOUND;
    *item = (new ArchInfo(l->types_[l->next_++]))->self();
    return QAVI_PARCEL_OK;
  }
  // Two fillers for 3 and 4 put count at 5 and next at 6.
  static constexpr QaviParcArchListVtbl kTable = {faceQueryInterface, faceAddRef, faceRelease, notImplemented,
                                                  notImplemented,     count,      next};
  Face face_{&kTable, this};
  std::vector<vdl::ArchiveType> types_;
  // Only moves forward; once it reaches the end, a new list is needed to start over.
  size_t next_ = 0;
};

enum class Read { kOk, kMissing, kFailed };

// Appends to `bytes`, so the caller passes an empty string. Any failure to open counts as missing,
// whatever its cause.
Read readThrough(const QaviFileAccess& access, const std::string& path, std::string& bytes) {
  // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO.
  const int fd = access.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Read::kMissing;
  Read outcome = Read::kOk;
  char block[1 << 16];
  while (true) {
    const int n = access.read(fd, block, sizeof block);
    // The size is tested before the next block is added: a file of exactly 64 MiB passes, and one
    // byte more fails at the following read.
    if (n < 0 || bytes.size() > (64u << 20)) {
      outcome = Read::kFailed;
      break;
    }
    if (n == 0) break;
    bytes.append(block, static_cast<size_t>(n));
  }
  // Unlike open and read, close may be null in the caller's record.
  if (access.close) access.close(fd);
  return outcome;
}

}  // namespace

uint16_t createParceler(void** container, const QaviGuid* iid, const char* directory, const char* baseName,
                        const QaviParcelOptions* options, const QaviFileAccess* access) {
  if (!container) return QAVI_PARCEL_E_INVALID;
  *container = nullptr;
  if (!iid || !baseName || !options || !access || !access->open || !access->read)
    return QAVI_PARCEL_E_INVALID;
  if (!(*iid == IID_IParceler)) return QAVI_PARCEL_E_NOINTERFACE;
  // Both tags must match before the extensions are read or a function of the access record is
  // called.
  if (options->tag != kQaviParcelOptionsTag || access->tag != kQaviFileAccessTag)
    return QAVI_PARCEL_E_INVALID;
  // No separator is added, so the directory must bring its own final slash: "/d/" and "x" give
  // "/d/x".
  const std::string stem = std::string(directory ? directory : "") + baseName;
  std::vector<std::string> candidates;
  for (const char* extension : options->extensions)
    if (extension) candidates.push_back(stem + extension);
  // The bare name is tried by itself only when both extensions are null.
  if (candidates.empty()) candidates.push_back(stem);
  for (const std::string& path : candidates) {
    std::string bytes;
    const Read read = readThrough(*access, path, bytes);
    // Only a missing file leads on to the next extension; one that opens but cannot be read or
    // decoded ends the search.
    if (read == Read::kMissing) continue;
    if (read == Read::kFailed) return QAVI_PARCEL_E_INVALID;
    auto sections = vdl::decodeContainer(bytes);
    if (!sections) return QAVI_PARCEL_E_INVALID;
    *container = (new Container(std::move(*sections)))->self();
    return QAVI_PARCEL_OK;
  }
  return QAVI_PARCEL_E_NOTFOUND;
}

uint16_t createParcelArchList(void** list, const QaviGuid* iid, void* container, const char* section) {
  if (!list) return QAVI_PARCEL_E_INVALID;
  *list = nullptr;
  // Gives null for a null or foreign pointer, which the next check turns into an invalid-argument
  // answer.
  Container* c = Container::of(container);
  if (!iid || !c || !section) return QAVI_PARCEL_E_INVALID;
  if (!(*iid == IID_IParcArchList)) return QAVI_PARCEL_E_NOINTERFACE;
  const vdl::Section* s = c->section(section);
  if (!s) return QAVI_PARCEL_E_NOTFOUND;
  *list = (new ArchList(vdl::decodeArchiveInfo(s->bytes)))->self();
  return QAVI_PARCEL_OK;
}

}  // namespace qavi
