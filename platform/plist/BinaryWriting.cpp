#include "platform/plist/BinaryWriting.h"

namespace platform::plist::bplist {

void WriterScratch::reset() {
  offsets.clear();
  texts.clear();
  textObjects.clear();
  refs.clear();
  containers.clear();
  index.clear();
}

std::size_t WriterScratch::bytesHeld() const {
  return offsets.capacity() * sizeof(std::uint64_t) + texts.capacity() * sizeof(void*) +
         textObjects.capacity() * sizeof(std::uint32_t) + refs.capacity() * sizeof(std::uint32_t) +
         containers.capacity() * sizeof(Container) + index.capacityBytes();
}

// What the list just written used of the tables, and what they hold (the
// text index gives back by itself what a far smaller list leaves unused).
std::size_t WriterScratch::tableBytesUsed() const {
  return offsets.size() * sizeof(std::uint64_t) + texts.size() * sizeof(void*) +
         textObjects.size() * sizeof(std::uint32_t) + refs.size() * sizeof(std::uint32_t) +
         containers.size() * sizeof(Container);
}
std::size_t WriterScratch::tableBytesHeld() const { return bytesHeld() - index.capacityBytes(); }

// Up to kKeptScratch bytes stay; more go back after the first list that used
// less than half of the tables. Releasing them after every large list made
// each of its successors fault all of it in again, which cost more than the
// writing itself once the tables outgrew the bound.
void WriterScratch::trim() {
  constexpr std::size_t kKeptScratch = 16u << 20;
  if (bytesHeld() <= kKeptScratch || 2 * tableBytesUsed() >= tableBytesHeld()) return;
  std::vector<std::uint64_t>().swap(offsets);
  std::vector<const std::string*>().swap(texts);
  std::vector<std::uint32_t>().swap(textObjects);
  std::vector<std::uint32_t>().swap(refs);
  std::vector<Container>().swap(containers);
  index.release();
}

namespace {
WriterScratch& threadScratch() {
  thread_local WriterScratch scratch;
  return scratch;
}
}  // namespace

ScratchLease::ScratchLease() : scratch_(&threadScratch()) {
  if (scratch_->inUse) {
    own_ = std::make_unique<WriterScratch>();
    scratch_ = own_.get();
  }
  scratch_->inUse = true;
}

ScratchLease::~ScratchLease() { scratch_->inUse = false; }

std::optional<Data> ObjectWriter::finish() {
  const std::size_t objects = s_.offsets.size();
  const unsigned refSize = widthFor(objects - 1);
  // The whole list's size, known now, taken at once: growing by doubling
  // would copy what is written again and could take twice the room.
  std::size_t total = used_ + markerBytes_ + s_.refs.size() * refSize;
  const unsigned offsetSize = widthFor(total);
  total += objects * offsetSize + kTrailerSize;
  if (out_.size() < total) {
    out_.reserve(total);
    out_.resize(total);
  }
  for (const auto& c : s_.containers) {
    s_.offsets[c.id] = used_;
    marker(c.dictionary ? kDict : kArray, c.count);
    const std::size_t refs = c.dictionary ? 2u * c.count : c.count;
    std::uint8_t* p = room(refs * refSize);
    const std::uint32_t* r = s_.refs.data() + c.firstRef;
    for (std::size_t k = 0; k < refs; ++k, p += refSize) putBig(p, r[k], refSize);
  }
  const std::uint64_t table = used_;
  std::uint8_t* p = room(objects * offsetSize);
  for (std::uint64_t o : s_.offsets) {
    putBig(p, o, offsetSize);
    p += offsetSize;
  }
  std::uint8_t* trailer = room(kTrailerSize);
  std::memset(trailer, 0, 6);  // unused, sort version
  trailer[6] = static_cast<std::uint8_t>(offsetSize);
  trailer[7] = static_cast<std::uint8_t>(refSize);
  putBig(trailer + 8, objects, 8);
  putBig(trailer + 16, 0, 8);  // the top object is the first
  putBig(trailer + 24, table, 8);
  out_.resize(used_);
  return std::move(out_);
}

}  // namespace platform::plist::bplist
