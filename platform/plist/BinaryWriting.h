#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/codec/Endian.h"
#include "platform/codec/Utf8.h"
#include "platform/plist/BinaryFormat.h"
#include "platform/plist/UtcDate.h"
#include "platform/value/TextIndex.h"
#include "platform/value/Value.h"

// The writing half of the binary format, shared by the writer of value trees
// and the builder of lists made object by object.
namespace platform::plist::bplist {

enum class Synthetic : std::uint8_t { None, Arguments, ArgumentList };

// What a writer needs besides its output, kept by each thread from one list to
// the next, so that writing a large list does not fault fresh memory in every
// time.
struct WriterScratch {
  struct Container {
    const Value* value = nullptr;  // null for a synthetic one or a built one
    std::uint32_t id = 0;
    std::uint32_t firstRef = 0;
    std::uint32_t count = 0;  // entries of a dictionary, elements of an array
    std::uint16_t depth = 0;
    Synthetic synthetic = Synthetic::None;
    bool dictionary = false;
  };
  // The text at each position of the index (the texts in the order first met).
  struct TextOf {
    const std::vector<const std::string*>* texts;
    std::string_view operator()(std::size_t position) const { return *(*texts)[position]; }
  };

  std::vector<std::uint64_t> offsets;  // by object number
  std::vector<const std::string*> texts;
  std::vector<std::uint32_t> textObjects;  // the object number of each of `texts`
  std::vector<std::uint32_t> refs;         // of every container
  std::vector<Container> containers;
  TextIndex<TextOf> index{TextOf{&texts}};
  bool inUse = false;

  void reset();
  // After a list: up to a bound the tables stay; more stay only while the
  // thread's lists keep needing them.
  void trim();

 private:
  std::size_t bytesHeld() const;
  std::size_t tableBytesUsed() const;
  std::size_t tableBytesHeld() const;
};

// The thread's scratch while no other writer of the thread holds it, else one
// of its own: a builder's producer may write another list meanwhile.
class ScratchLease {
 public:
  ScratchLease();
  ~ScratchLease();
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  WriterScratch& scratch() { return *scratch_; }

 private:
  std::unique_ptr<WriterScratch> own_;
  WriterScratch* scratch_;
};

// The objects of one list and their bytes: scalars are written when they are
// numbered, equal texts once; containers, whose reference size is known only
// at the end, by finish(). Object 0 is the top one. One thread.
class ObjectWriter {
 public:
  explicit ObjectWriter(WriterScratch& scratch) : s_(scratch) {
    s_.reset();
    bytes(kHeader, kHeaderSize);
  }
  ~ObjectWriter() { s_.trim(); }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

 protected:
  // ---- output ----
  // The output's size is its capacity until the end (growing zero-fills
  // once, by doubling); `used_` is what has been written.
  std::uint8_t* room(std::size_t n) {
    if (out_.size() - used_ < n) out_.resize(std::max({std::size_t(256), 2 * out_.size(), used_ + n}));
    std::uint8_t* p = out_.data() + used_;
    used_ += n;
    return p;
  }
  void byte(std::uint8_t b) { *room(1) = b; }
  static void putBig(std::uint8_t* p, std::uint64_t v, unsigned width) { storeBigEndian(p, v, width); }
  void big(std::uint64_t v, unsigned width) { putBig(room(width), v, width); }
  void bytes(const void* data, std::size_t n) {
    if (n) std::memcpy(room(n), data, n);
  }

  void marker(std::uint8_t kind, std::uint64_t count) {
    if (count < 15) {
      byte(static_cast<std::uint8_t>(kind | count));
      return;
    }
    byte(static_cast<std::uint8_t>(kind | 0x0F));
    integer(count);
  }

  void integer(std::uint64_t v) {
    const unsigned width = widthFor(v);
    byte(static_cast<std::uint8_t>(kInt | (width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3)));
    big(v, width);
  }

  void real(std::uint8_t kind, double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    byte(kind);
    big(bits, 8);
  }

  // ASCII as it is, anything else as UTF-16 (bytes that are no UTF-8 as U+FFFD).
  void text(std::string_view s) {
    if (!isAscii(s)) {
      const std::u16string units = utf8ToUtf16(s);
      marker(kUtf16, units.size());
      std::uint8_t* p = room(units.size() * 2);
      for (char16_t u : units) {
        putBig(p, u, 2);
        p += 2;
      }
      return;
    }
    if (s.size() < 15) {
      // The usual short text: marker and bytes in one step.
      std::uint8_t* p = room(1 + s.size());
      *p = static_cast<std::uint8_t>(kAscii | s.size());
      std::memcpy(p + 1, s.data(), s.size());
      return;
    }
    marker(kAscii, s.size());
    bytes(s.data(), s.size());
  }

  // Writes a scalar; false for what a property list cannot hold.
  bool scalar(const Value& v) {
    switch (v.kind()) {
      case Value::Kind::Bool:
        byte(*v.asBool() ? kTrue : kFalse);
        return true;
      case Value::Kind::Integer: {
        const std::int64_t i = *v.asInteger();
        if (i < 0) {
          byte(kInt | 3);  // eight bytes are signed
          big(static_cast<std::uint64_t>(i), 8);
        } else {
          integer(static_cast<std::uint64_t>(i));
        }
        return true;
      }
      case Value::Kind::Unsigned: {
        const std::uint64_t u = *v.asUnsigned();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          integer(u);
        } else {
          // Beyond the signed range: the sixteen-byte form, which readers
          // take as a signed 128-bit integer.
          byte(kInt | 4);
          big(0, 8);
          big(u, 8);
        }
        return true;
      }
      case Value::Kind::Real:
        real(kReal | 3, *v.asReal());
        return true;
      case Value::Kind::Date: {
        const double s = v.asDate()->secondsSinceReferenceDate;
        if (!isWithinDateRange(s)) return false;
        real(kDate, s);
        return true;
      }
      case Value::Kind::Data: {
        const Data& d = *v.asData();
        marker(kData, d.size());
        bytes(d.data(), d.size());
        return true;
      }
      case Value::Kind::String:
        text(*v.asString());
        return true;
      case Value::Kind::Uid: {
        const std::uint64_t u = v.asUid()->value;
        const unsigned width = widthFor(u);
        byte(static_cast<std::uint8_t>(kUid | (width - 1)));
        big(u, width);
        return true;
      }
      default:
        return false;
    }
  }

  // ---- objects ----
  std::uint32_t newObject() {
    const auto id = static_cast<std::uint32_t>(s_.offsets.size());
    s_.offsets.push_back(used_);
    return id;
  }

  // The number of the text object equal to `text` (`hash` being its hash)
  // and the text's place among the distinct texts of the list, written now
  // when it is the first; `kept()` answers a copy of the text that outlives
  // the list (asked only then).
  struct TextObject {
    std::uint32_t id;
    std::uint32_t place;
  };
  template <class Kept>
  TextObject textObject(std::string_view text, std::uint64_t hash, Kept kept) {
    auto [place, inserted] = s_.index.insert(text, s_.texts.size(), hash);
    if (!inserted) return {s_.textObjects[place], static_cast<std::uint32_t>(place)};
    const std::uint32_t id = newObject();
    const std::string& lasting = kept();
    s_.texts.push_back(&lasting);
    s_.textObjects.push_back(id);
    this->text(lasting);
    return {id, static_cast<std::uint32_t>(place)};
  }

  // A container numbered now, its references given later.
  WriterScratch::Container& container(bool dictionary) {
    WriterScratch::Container c;
    c.id = newObject();
    c.dictionary = dictionary;
    return s_.containers.emplace_back(c);
  }

  // Where a container's references start and how many members it has,
  // given once; the size of its marker is counted as it comes, so that the
  // list's whole size is known at the end without reading the table again.
  void setMembers(WriterScratch::Container& c, std::size_t firstRef, std::size_t count) {
    c.firstRef = static_cast<std::uint32_t>(firstRef);
    c.count = static_cast<std::uint32_t>(count);
    markerBytes_ += count < 15 ? 1 : 2 + widthFor(count);
  }

  // Writes the containers, the offset table and the trailer; answers the list.
  std::optional<Data> finish();

  WriterScratch& s_;
  Data out_;
  std::size_t used_ = 0;
  std::size_t markerBytes_ = 0;  // of the containers' members given so far
};

}  // namespace platform::plist::bplist
