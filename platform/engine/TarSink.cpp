// Tar: 512-byte headers, each followed by its data padded to 512 bytes.
// Beside ustar: pax extended headers (path, size, GNU sparse maps), GNU long
// names and GNU sparse members (the old header map and pax 0.0, 0.1, 1.0),
// whose holes reach the member's reader as holes. A damaged header ends the
// reading; the bytes themselves are still searched by the caller.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/engine/Archives.h"

namespace qavi {
namespace {

constexpr size_t kBlock = 512;
constexpr size_t kMaxText = 65536;             // long names and pax records kept
constexpr size_t kMaxSparseEntries = 1 << 16;  // a longer map is taken as damage
// Room for each allowed entry at 42 bytes: two numbers of up to 20 characters, each with its
// newline.
constexpr size_t kMaxSparseMapText = kMaxSparseEntries * 42;

struct Chunk {
  uint64_t offset = 0;
  uint64_t size = 0;
};

// An octal number (spaces or NULs around it) or a positive base-256 number.
bool tarNumber(const uint8_t* field, size_t width, uint64_t& out) {
  out = 0;
  if (field[0] & 0x80) {
    if (field[0] != 0x80) return false;  // negative, or too large for us
    for (size_t i = 1; i < width; ++i) {
      // A set top byte would be pushed out by the next shift, so a value needing more than 64 bits
      // is refused instead of wrapping.
      if (out >> 56) return false;
      out = out << 8 | field[i];
    }
    return true;
  }
  size_t i = 0;
  while (i < width && (field[i] == ' ' || field[i] == 0)) ++i;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
    // Checked before each shift by three bits, so an accepted octal value stays below 2^63 and no
    // high bits are lost.
    if (out >> 60) return false;
    out = out << 3 | uint64_t(field[i] - '0');
  }
  for (; i < width; ++i)
    if (field[i] != ' ' && field[i] != 0) return false;
  return true;  // an empty field is 0
}

bool decimal(std::string_view text, uint64_t& out) {
  out = 0;
  // Nineteen digits at most keep the result below 10^19, which fits in 64 bits, so the loop needs
  // no overflow check. Empty text is refused, not read as 0.
  if (text.empty() || text.size() > 19) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + uint64_t(c - '0');
  }
  return true;
}

// Text ends at the first NUL or at the field's full width: a name that fills its field has no NUL
// after it.
std::string fieldText(const uint8_t* field, size_t width) {
  size_t n = 0;
  while (n < width && field[n]) ++n;
  return std::string(reinterpret_cast<const char*>(field), n);
}

// What the pax records before an entry say of it.
struct PaxEntry {
  std::string path;
  bool hasSize = false;
  uint64_t size = 0;
  // -1 means the entry is not sparse; 0 means the map came in the pax records; 1 or more means the
  // map is read from the start of the member's data.
  int sparseMajor = -1;
  std::string sparseName;
  bool hasRealSize = false;
  uint64_t realSize = 0;
  std::vector<Chunk> map;  // 0.0 and 0.1
  bool damaged = false;
};

// Reads alternating offsets and sizes: "0,512,1024,100" gives {0, 512} and {1024, 100}. An empty
// item, as in an empty list or after a trailing comma, fails decimal() and counts as damage, and
// so does an offset left without its size.
void addNumbers(std::string_view list, std::vector<Chunk>& map, bool& damaged) {
  size_t at = 0;
  bool second = false;
  while (at <= list.size()) {
    size_t comma = list.find(',', at);
    if (comma == std::string_view::npos) comma = list.size();
    uint64_t value = 0;
    if (!decimal(list.substr(at, comma - at), value) || map.size() > kMaxSparseEntries) {
      damaged = true;
      return;
    }
    if (second) {
      map.back().size = value;
    } else {
      map.push_back({value, 0});
    }
    second = !second;
    at = comma + 1;
  }
  if (second) damaged = true;
}

// "<length> <key>=<value>\n"...
PaxEntry parsePax(const std::string& records) {
  PaxEntry pax;
  size_t at = 0;
  bool offsetOpen = false;  // 0.0: an offset waiting for its size
  while (at < records.size()) {
    const size_t blank = records.find(' ', at);
    uint64_t length = 0;
    // The length counts the whole record, its own digits, the blank and the newline included. It
    // must exceed the digits and blank by at least one, or the subtraction below would wrap. A
    // record that fails here ends the parsing, and what was read before it is kept.
    if (blank == std::string::npos || !decimal(std::string_view(records).substr(at, blank - at), length) ||
        length <= blank - at + 1 || at + length > records.size())
      break;
    // For "12 path=a.c\n" the blank is at 2, so this takes 12 - 2 - 2 = 8 characters from 3:
    // "path=a.c", without the newline.
    const std::string_view record = std::string_view(records).substr(blank + 1, at + length - blank - 2);
    at += length;
    const size_t equals = record.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = record.substr(0, equals), value = record.substr(equals + 1);
    uint64_t number = 0;
    if (key == "path") {
      pax.path = value;
    } else if (key == "size") {
      pax.hasSize = decimal(value, pax.size);
      pax.damaged |= !pax.hasSize;
    } else if (key == "GNU.sparse.major") {
      // Held to 9 so that the number fits an int; a version that cannot be read becomes 9 too, and
      // is then handled like 1.x, with the map expected in the data.
      pax.sparseMajor = decimal(value, number) ? static_cast<int>(std::min<uint64_t>(number, 9)) : 9;
    } else if (key == "GNU.sparse.name") {
      pax.sparseName = value;
    } else if (key == "GNU.sparse.realsize" || key == "GNU.sparse.size") {
      pax.hasRealSize = decimal(value, pax.realSize);
      pax.damaged |= !pax.hasRealSize;
    } else if (key == "GNU.sparse.map") {
      // A map without a version record before it still marks the entry as sparse, since header()
      // goes by sparseMajor and not by the map.
      if (pax.sparseMajor < 0) pax.sparseMajor = 0;
      addNumbers(value, pax.map, pax.damaged);
    } else if (key == "GNU.sparse.offset" || key == "GNU.sparse.numbytes") {
      if (pax.sparseMajor < 0) pax.sparseMajor = 0;
      const bool isOffset = key == "GNU.sparse.offset";
      if (!decimal(value, number) || isOffset == offsetOpen || pax.map.size() > kMaxSparseEntries) {
        pax.damaged = true;
      } else if (isOffset) {
        pax.map.push_back({number, 0});
      } else {
        pax.map.back().size = number;
      }
      offsetOpen = isOffset;
    }
  }
  pax.damaged |= offsetOpen;
  return pax;
}

// A state machine over 512-byte blocks. write() gathers a header, header() picks the state for
// what follows, and endEntry() closes the entry and moves to its padding or the next header. Each
// member's data go to a sink of its own, made one level deeper, so an archive within the tar can
// be read in turn. Input may be split anywhere, hence everything half read lives in the fields.
class TarSink final : public ContentSink {
 public:
  TarSink(SweepContext& context, std::string location, int depth)
      : context_(context), location_(std::move(location)), depth_(depth) {}

  // Each turn takes the part of the input that belongs to the current state, then acts if that
  // state's bytes are complete. False tells the caller that no more is wanted: the archive ended,
  // was damaged, or the context stopped it.
  bool write(const uint8_t* data, size_t size) override {
    while (size > 0) {
      if (context_.stopped() || !context_.expanding()) return false;
      size_t n = 0;
      switch (state_) {
        case State::kEnd:
          return false;
        case State::kHeader:
        case State::kSparseExtension:
          n = std::min(size, kBlock - have_);
          std::memcpy(header_ + have_, data, n);
          have_ += n;
          break;
        case State::kData:
          n = static_cast<size_t>(std::min<uint64_t>(size, remaining_));
          if (!memberData(data, n)) return false;
          break;
        case State::kText:
          n = static_cast<size_t>(std::min<uint64_t>(size, remaining_));
          // Once the limit is reached further text is dropped, but its bytes still count against
          // remaining_, so the next header is found in the right place.
          if (text_.size() < kMaxText)
            text_.append(reinterpret_cast<const char*>(data), std::min(n, kMaxText));
          break;
        case State::kSkip:
        case State::kPadding:
          n = static_cast<size_t>(std::min<uint64_t>(size, remaining_));
          break;
      }
      data += n;
      size -= n;
      if (state_ == State::kHeader || state_ == State::kSparseExtension) {
        if (have_ < kBlock) continue;
        have_ = 0;
        if (!(state_ == State::kHeader ? header() : sparseExtension())) return false;
      } else {
        remaining_ -= n;
        if (remaining_ > 0) continue;
        // Padding goes straight to the next header: endEntry() would work out the same padding
        // from entrySize_ once more.
        if (state_ == State::kPadding) {
          state_ = State::kHeader;
        } else if (!endEntry()) {
          return false;
        }
      }
    }
    return !context_.stopped();
  }

  void finish() override {
    if (state_ == State::kEnd) return;
    // Ending exactly between entries is accepted even without the closing zero blocks; a partly
    // filled header or any other state means that something is missing.
    const bool cut = state_ != State::kHeader || have_ != 0;
    state_ = State::kEnd;
    // What a member cut short holds is still searched.
    if (member_) member_->finish();
    member_.reset();
    // Cut short inside an entry, unless a limit stopped the content coming.
    if (cut && context_.expanding()) context_.fail(QAVI_E_CORRUPT, location_);
  }

 private:
  enum class State { kHeader, kSparseExtension, kData, kText, kSkip, kPadding, kEnd };
  enum class Text { kLongName, kPax, kOther };

  // Always answers false, so that callers can return it directly. With the state at kEnd, finish()
  // does nothing more, and the error is reported once.
  bool damaged() {
    context_.fail(QAVI_E_CORRUPT, location_);
    member_.reset();
    state_ = State::kEnd;
    return false;
  }

  bool header() {
    if (std::all_of(header_, header_ + kBlock, [](uint8_t b) { return b == 0; })) {
      // Two zero blocks in a row end the archive; a single one is passed over, and the next real
      // header resets the count.
      if (++zeroBlocks_ == 2) state_ = State::kEnd;
      return state_ != State::kEnd;
    }
    zeroBlocks_ = 0;
    uint64_t stored = 0, sum = 0;
    int64_t signedSum = 0;
    for (size_t i = 0; i < kBlock; ++i) {
      // The checksum field counts as eight spaces in its own sum. Both sums are kept because some
      // old tar programs added signed bytes: 0xE9 adds 233 to one and -23 to the other, and a
      // header matching either is accepted.
      const uint8_t b = (i >= 148 && i < 156) ? ' ' : header_[i];
      sum += b;
      signedSum += static_cast<int8_t>(b);
    }
    uint64_t size = 0;
    if (!tarNumber(header_ + 148, 8, stored) || (stored != sum && int64_t(stored) != signedSum) ||
        !tarNumber(header_ + 124, 12, size))
      return damaged();
    const char type = static_cast<char>(header_[156]);
    std::string name = fieldText(header_, 100);
    // The NUL matters: GNU headers have a space there and use the prefix area for other fields,
    // among them the old sparse map read from offset 386.
    if (std::memcmp(header_ + 257, "ustar\0", 6) == 0) {
      const std::string prefix = fieldText(header_ + 345, 155);
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    // What the extension entries before said holds for this entry only.
    const bool extension = type == 'L' || type == 'K' || type == 'x' || type == 'g';
    PaxEntry pax;
    // Taken and cleared here, so the next entry starts afresh. An extension entry leaves them
    // alone, which lets a long name and pax records both reach the same member. The pax path wins
    // over the long name, and that over the header's.
    if (!extension) {
      pax = std::move(pax_);
      pax_ = PaxEntry();
      if (!longName_.empty()) name = longName_;
      longName_.clear();
      if (!pax.path.empty()) name = pax.path;
      // Must come before entrySize_ and remaining_ are set, since both the data length and the
      // padding follow from them.
      if (pax.hasSize) size = pax.size;
    }
    entrySize_ = size;
    remaining_ = size;
    switch (type) {
      case 'L':
        text_.clear();
        textKind_ = Text::kLongName;
        state_ = State::kText;
        break;
      case 'x':
        text_.clear();
        textKind_ = Text::kPax;
        state_ = State::kText;
        break;
      case 'K':
      // Link names and global pax records are read past as text, and endEntry() makes no use of
      // them.
      case 'g':
        text_.clear();
        textKind_ = Text::kOther;
        state_ = State::kText;
        break;
      case 'S':
        // Comes before oldSparse(), because startMember() clears the map that oldSparse() fills.
        startMember(name);
        if (!oldSparse()) return damaged();
        // A set flag means more map blocks before the data. They are not part of the entry's size,
        // so remaining_ stays untouched until the data begin.
        if (header_[482]) {
          state_ = State::kSparseExtension;
          return true;
        }
        if (!startSparseData(remaining_)) return damaged();
        break;
      case '0':
      case '\0':
      case '7':
        if (pax.damaged) return damaged();
        if (!pax.sparseName.empty()) name = pax.sparseName;
        startMember(name);
        if (pax.sparseMajor >= 0) {
          if (!pax.hasRealSize) return damaged();
          realSize_ = pax.realSize;
          if (pax.sparseMajor >= 1) {
            sparse_ = true;  // the map comes first in the data
          } else {
            map_ = std::move(pax.map);
            if (!startSparseData(remaining_)) return damaged();
          }
        }
        break;
      default:  // directories, links, devices, volume labels
        state_ = State::kSkip;
        break;
    }
    // An entry without data is closed now: if the stream ended here, no later byte would close it,
    // and finish() would take it for cut short.
    if (remaining_ == 0 && state_ != State::kSparseExtension) return endEntry();
    return true;
  }

  // Resets what the previous member left of its sparse map and position. realSize_ is not among
  // it: it is set before startSparseData() checks a map against it.
  void startMember(const std::string& name) {
    member_ = makeContentSink(context_, joinLocation(location_, name), depth_ + 1);
    sparse_ = false;
    mapDone_ = false;
    map_.clear();
    mapText_.clear();
    haveCount_ = false;
    count_ = 0;
    mapBytes_ = 0;
    mapPadding_ = 0;
    chunk_ = 0;
    chunkDone_ = 0;
    logical_ = 0;
    state_ = State::kData;
  }

  // The old GNU header: four map entries, more in extension blocks.
  bool oldSparse() {
    if (!tarNumber(header_ + 483, 12, realSize_)) return false;
    return readMapEntries(header_ + 386, 4);
  }

  bool readMapEntries(const uint8_t* at, size_t count) {
    for (size_t i = 0; i < count; ++i, at += 24) {
      // A NUL at the start of an offset field marks an unused slot and ends the list early. Each
      // entry takes 24 bytes, 12 for the offset and 12 for the size.
      if (at[0] == 0) return true;
      Chunk c;
      if (!tarNumber(at, 12, c.offset) || !tarNumber(at + 12, 12, c.size) || map_.size() >= kMaxSparseEntries)
        return false;
      map_.push_back(c);
    }
    return true;
  }

  bool sparseExtension() {
    // This block has overwritten header_, so nothing of the member's own header can be read any
    // more. 21 entries of 24 bytes fill 504 bytes, and the byte after them says whether another
    // block follows.
    if (!readMapEntries(header_, 21)) return damaged();
    if (header_[504]) return true;
    if (!startSparseData(remaining_)) return damaged();
    state_ = State::kData;
    if (remaining_ == 0) return endEntry();
    return true;
  }

  // The map is known: it must lie in order within the real size and account
  // for the stored bytes.
  bool startSparseData(uint64_t storedBytes) {
    sparse_ = true;
    mapDone_ = true;
    uint64_t end = 0, stored = 0;
    for (const Chunk& c : map_) {
      // Testing the size first keeps realSize_ - c.size from wrapping. An empty chunk right at the
      // real size passes, as maps may end with one.
      if (c.offset < end || c.size > realSize_ || c.offset > realSize_ - c.size) return false;
      end = c.offset + c.size;
      stored += c.size;
    }
    // With a real size of 4096, the map {0, 512}, {2048, 512} must have exactly 1024 stored bytes.
    return stored == storedBytes;
  }

  // The 1.0 map at the start of the member's data: decimal numbers, one a
  // line (the count, then offset and size pairs), padded to a block.
  bool mapData(const uint8_t*& data, size_t& size) {
    while (size > 0 && !mapDone_) {
      const char c = static_cast<char>(*data++);
      --size;
      ++mapBytes_;
      if (c != '\n') {
        // Bounds what a line without a newline can make this hold.
        if (mapText_.size() > 20) return false;
        mapText_.push_back(c);
        continue;
      }
      uint64_t value = 0;
      if (!decimal(mapText_, value)) return false;
      mapText_.clear();
      if (!haveCount_) {
        if (value > kMaxSparseEntries) return false;
        count_ = value;
        haveCount_ = true;
      } else if (map_.empty() || map_.back().size != kOpen) {
        map_.push_back({value, kOpen});
      } else {
        map_.back().size = value;
      }
      // A count of 0 is complete at once, with an empty map: the member is then one hole.
      if (haveCount_ && map_.size() == count_ && (map_.empty() || map_.back().size != kOpen)) {
        // The map "1\n0\n5\n" takes 6 bytes, so padded is 512 and 506 bytes are skipped; an entry
        // of 517 bytes leaves 5 for the data. entrySize_ is used because write() lowers remaining_
        // only after this returns.
        const uint64_t padded = (mapBytes_ + kBlock - 1) / kBlock * kBlock;
        if (padded > entrySize_ || mapBytes_ > kMaxSparseMapText) return false;
        const uint64_t dataSize = entrySize_ - padded;
        mapPadding_ = padded - mapBytes_;
        if (!startSparseData(dataSize)) return false;
      }
    }
    while (size > 0 && mapPadding_ > 0) {
      ++data;
      --size;
      --mapPadding_;
    }
    return true;
  }

  bool memberData(const uint8_t* data, size_t size) {
    if (!member_) return true;
    // A member that wants no more does not end the tar: only a stopped context does, so the
    // members after it are still read.
    if (!sparse_) return member_->write(data, size) || !context_.stopped();
    if (!mapDone_ || mapPadding_ > 0) {
      if (!mapData(data, size)) return damaged();
    }
    while (size > 0) {
      while (chunk_ < map_.size() && chunkDone_ == map_[chunk_].size) nextChunk();
      if (chunk_ == map_.size()) return damaged();  // more bytes than the map holds
      const Chunk& c = map_[chunk_];
      // The hole before a chunk is told just before its first bytes; on later calls within the
      // chunk logical_ is already past the offset and nothing is sent.
      if (!toLogical(c.offset)) return false;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(size, c.size - chunkDone_));
      if (!member_->write(data, n) && context_.stopped()) return false;
      chunkDone_ += n;
      logical_ += n;
      data += n;
      size -= n;
    }
    return true;
  }

  void nextChunk() {
    ++chunk_;
    chunkDone_ = 0;
  }

  // A hole up to `offset` of the member.
  bool toLogical(uint64_t offset) {
    // From logical_ 512 to a chunk at 2048 this sends a hole of 1536 bytes.
    if (offset <= logical_) return true;
    const bool going = member_->hole(offset - logical_) || !context_.stopped();
    logical_ = offset;
    return going;
  }

  bool endEntry() {
    if (state_ == State::kData && member_) {
      // The data ran out before the 1.0 map was complete.
      if (sparse_ && !mapDone_) return damaged();
      // The hole after the last chunk has no stored bytes to bring it about, so it is sent here,
      // up to the real size.
      if (sparse_ && (!toLogical(realSize_) || context_.stopped())) return false;
      member_->finish();
      member_.reset();
    } else if (state_ == State::kText) {
      if (textKind_ == Text::kLongName) longName_ = text_.substr(0, text_.find('\0'));
      if (textKind_ == Text::kPax) pax_ = parsePax(text_);
    }
    // 700 bytes leave 188 in the last block, so 324 follow as padding. The outer remainder turns
    // 512 into 0 when the data fill their last block.
    remaining_ = (kBlock - entrySize_ % kBlock) % kBlock;
    state_ = remaining_ ? State::kPadding : State::kHeader;
    return !context_.stopped();
  }

  // No size can equal this, since decimal() takes at most 19 digits.
  static constexpr uint64_t kOpen = ~uint64_t(0);  // a 1.0 map entry still waiting for its size

  SweepContext& context_;
  std::string location_;
  int depth_;
  State state_ = State::kHeader;
  uint8_t header_[kBlock] = {};
  size_t have_ = 0;
  uint64_t remaining_ = 0;
  uint64_t entrySize_ = 0;
  int zeroBlocks_ = 0;
  std::string text_;
  Text textKind_ = Text::kOther;
  std::string longName_;
  PaxEntry pax_;
  std::unique_ptr<ContentSink> member_;
  // Sparse members.
  bool sparse_ = false;
  bool mapDone_ = false;
  std::vector<Chunk> map_;
  uint64_t realSize_ = 0;
  size_t chunk_ = 0;
  uint64_t chunkDone_ = 0;
  // Position in the expanded member, holes included, while chunkDone_ counts stored bytes of the
  // current chunk only.
  uint64_t logical_ = 0;
  std::string mapText_;
  bool haveCount_ = false;
  uint64_t count_ = 0;
  uint64_t mapBytes_ = 0;
  uint64_t mapPadding_ = 0;
};

}  // namespace

std::unique_ptr<ContentSink> makeTarSink(SweepContext& context, std::string location, int depth) {
  return std::make_unique<TarSink>(context, std::move(location), depth);
}

}  // namespace qavi
