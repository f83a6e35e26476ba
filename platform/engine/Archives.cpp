/*
 * Unpacks archives while a file is swept and passes both the packed and the unpacked bytes to the
 * pattern scan. Content enters through a DetectingSink, which holds back the first 512 bytes,
 * chooses the readers and then feeds them; a gzip or zip reader opens a new DetectingSink for what
 * it unpacks, one level deeper, and so nesting recurses. All levels share one SweepContext, which
 * counts the output and keeps the first failure and the first limit. A stopped sweep ends
 * everything, whereas a passed expansion limit ends only the unpacking and leaves the byte search
 * running. A sink takes its writes and holes in order, then one finish.
 */
#include "platform/engine/Archives.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace qavi {
namespace {

constexpr size_t kDetectBytes = 512;            // enough to see a tar header's magic
constexpr size_t kChunk = 256 * 1024;           // decompression output per step
constexpr size_t kMaxHeldZip = 32u << 20;       // a zip inside an archive is held in memory up to this
constexpr uint64_t kRatioFloor = 1u << 20;      // small files may expand far: the ratio counts past this
constexpr uint64_t kMaxWrittenHole = 1u << 20;  // a reader gets longer runs of zeros only as holes

// Little-endian reads, byte by byte, so p needs no alignment; the bytes 34 12 give 0x1234. No
// length is checked here: callers make sure the bytes exist.
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t u64(const uint8_t* p) { return uint64_t(u32(p)) | uint64_t(u32(p + 4)) << 32; }

bool isGzipStart(const uint8_t* d, size_t n) { return n >= 3 && d[0] == 0x1F && d[1] == 0x8B && d[2] == 8; }
// Compares five characters only, so both the POSIX and the GNU form of the magic pass. Content
// shorter than one 512-byte header is never taken for a tar.
bool isTarStart(const uint8_t* d, size_t n) { return n >= 512 && std::memcmp(d + 257, "ustar", 5) == 0; }

// Plain bytes: the pattern scan.
class PlainSink final : public ContentSink {
 public:
  PlainSink(SweepContext& context, std::string location, bool covering)
      : context_(context), scanner_(context.data(), context.sink(), std::move(location), covering) {}
  // The stop is tested again after the scan because feeding the scanner can itself produce the
  // detection that ends the sweep.
  bool write(const uint8_t* data, size_t size) override {
    return !context_.stopped() && scanner_.feed(data, size) && !context_.stopped();
  }
  bool hole(uint64_t size) override { return !context_.stopped() && scanner_.zeros(size); }
  // Also after a stop: what was found is still told.
  void finish() override { scanner_.finish(); }

 private:
  SweepContext& context_;
  PatternScanner scanner_;
};

// Inflates raw deflate (zip) or gzip (several members) into another sink.
class Inflater {
 public:
  Inflater(SweepContext& context, bool gzip) : context_(context), gzip_(gzip) {
    std::memset(&stream_, 0, sizeof stream_);
    // Adding 16 to the window bits makes zlib expect a gzip wrapper and check its trailer. A
    // negative value means raw deflate, which has no header or checksum, so the zip code has to
    // verify size and CRC itself.
    ok_ = inflateInit2(&stream_, gzip ? 16 + MAX_WBITS : -MAX_WBITS) == Z_OK;
    out_.resize(kChunk);
  }
  ~Inflater() {
    if (ok_) inflateEnd(&stream_);
  }
  // A copy would share zlib's internal state, and both destructors would then free it.
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // kRunning asks for more input. kStopped covers both the end of the whole sweep and a passed
  // expansion limit, so a caller must ask the context which of them it was.
  enum class State { kRunning, kEnded, kDamaged, kStopped };
  // Feeds compressed bytes; decompressed output goes to `out`.
  State feed(const uint8_t* data, size_t size, ContentSink& out, uint32_t* crc = nullptr,
             uint64_t* total = nullptr) {
    if (!ok_) return State::kDamaged;
    // zlib only reads the input, but its next_in field is normally declared without const.
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = static_cast<uInt>(size);
    while (true) {
      // ended_ survives between calls, because a gzip member may end exactly where one piece of
      // input ends and the next member then starts in a later call.
      if (ended_) {
        // Between gzip members: another member, zero padding, or the end.
        while (stream_.avail_in > 0 && *stream_.next_in == 0) {
          ++stream_.next_in;
          --stream_.avail_in;
        }
        if (stream_.avail_in == 0) return State::kEnded;
        // One byte decides, since the second magic byte may still be in the next piece. If it is
        // no gzip header after all, inflate reports the error.
        if (!gzip_ || stream_.avail_in < 1 || *stream_.next_in != 0x1F)
          return State::kEnded;  // trailing bytes ignored
        inflateReset(&stream_);
        ended_ = false;
      }
      stream_.next_out = out_.data();
      stream_.avail_out = static_cast<uInt>(out_.size());
      const int r = inflate(&stream_, Z_NO_FLUSH);
      const size_t produced = out_.size() - stream_.avail_out;
      if (produced > 0) {
        if (crc) *crc = static_cast<uint32_t>(crc32(*crc, out_.data(), static_cast<uInt>(produced)));
        if (total) *total += produced;
        // Counted before delivery, so output that passes a limit never reaches the next sink. The
        // host is asked only when the limits still allow more.
        if (!context_.expanded(produced) || !context_.progress(produced)) return State::kStopped;
        if (!out.write(out_.data(), produced)) return context_.stopped() ? State::kStopped : State::kRunning;
      }
      if (r == Z_STREAM_END) {
        ended_ = true;
        if (!gzip_) return State::kEnded;
        continue;
      }
      // Neither case is an error: zlib has used up its input. Output room must be left over as
      // well, because a completely filled buffer can mean that more output is waiting inside zlib
      // even with no input left, and the loop has to run again.
      if (r == Z_BUF_ERROR || (r == Z_OK && stream_.avail_in == 0 && stream_.avail_out > 0))
        return State::kRunning;
      if (r != Z_OK) return State::kDamaged;
    }
  }
  bool ended() const { return ended_; }

 private:
  SweepContext& context_;
  bool gzip_;
  bool ok_ = false;
  bool ended_ = false;
  z_stream stream_;
  std::vector<uint8_t> out_;
};

class GzipSink final : public ContentSink {
 public:
  // inner_ is built from the member location_, not from the parameter, which has been moved from
  // by then. This relies on location_ being declared before inner_. A location "a.gz" gives
  // "a.gz/gzip" for the content.
  GzipSink(SweepContext& context, std::string location, int depth)
      : context_(context),
        location_(std::move(location)),
        inflater_(context, true),
        inner_(makeContentSink(context, joinLocation(location_, "gzip"), depth + 1)) {}
  bool write(const uint8_t* data, size_t size) override {
    // Refusing the bytes makes the DetectingSink above drop this reader and go on with the plain
    // scan.
    if (done_ || !context_.expanding()) return false;
    switch (inflater_.feed(data, size, *inner_)) {
      case Inflater::State::kRunning:
        return !context_.stopped();
      case Inflater::State::kEnded:
        return true;  // later bytes are padding or trailing data
      case Inflater::State::kDamaged:
        context_.fail(QAVI_E_CORRUPT, location_);
        // Keeps finish from reporting the same damage a second time as a stream cut short.
        done_ = true;
        return false;
      case Inflater::State::kStopped:
        done_ = true;
        return false;
    }
    return false;
  }
  void finish() override {
    if (!done_ && !inflater_.ended()) context_.fail(QAVI_E_CORRUPT, location_);  // cut short
    // Called after damage too, so that what was unpacked up to that point is still searched and
    // told.
    inner_->finish();
  }

 private:
  SweepContext& context_;
  std::string location_;
  Inflater inflater_;
  std::unique_ptr<ContentSink> inner_;
  bool done_ = false;
};

class MemorySource final : public RandomAccess {
 public:
  // Only a view is kept: the bytes must outlive this object.
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  bool readAt(uint64_t offset, uint8_t* buffer, size_t size) override {
    // Compares by subtraction because offset plus size could wrap around for an offset taken from
    // a damaged archive.
    if (offset > bytes_.size() || bytes_.size() - offset < size) return false;
    // An empty directory reads into an empty buffer, which may have no address.
    if (size > 0) std::memcpy(buffer, bytes_.data() + offset, size);
    return true;
  }

 private:
  std::string_view bytes_;
};

// A zip inside an archive: held in memory (up to a size) for random access,
// its members read first, then its own bytes searched.
class HeldZipSink final : public ContentSink {
 public:
  HeldZipSink(SweepContext& context, std::string location, int depth)
      : context_(context), location_(std::move(location)), depth_(depth), plain_(context, location_, true) {}
  bool write(const uint8_t* data, size_t size) override {
    // With 31 MiB held and 2 MiB arriving the sum passes 32 MiB, so the held bytes go to the scan
    // first and the new piece follows them, which keeps the stream in order.
    if (!tooLarge_ && held_.size() + size <= kMaxHeldZip) {
      held_.append(reinterpret_cast<const char*>(data), size);
      return !context_.stopped();
    }
    return spill() && plain_.write(data, size);
  }
  bool hole(uint64_t size) override {
    if (!tooLarge_ && held_.size() + size <= kMaxHeldZip) {
      // The zeros are really stored, since offsets inside the zip count them.
      held_.append(static_cast<size_t>(size), '\0');
      return !context_.stopped();
    }
    return spill() && plain_.hole(size);
  }
  void finish() override {
    if (!tooLarge_) {
      // A zip's directory lies at its end, so no member can be opened before all bytes have
      // arrived. If expansion has been limited meanwhile, the members are skipped but the bytes
      // are still searched.
      if (context_.expanding()) sweepZipBytes(held_, context_, location_, depth_);
      plain_.write(reinterpret_cast<const uint8_t*>(held_.data()), held_.size());
    }
    plain_.finish();
  }

 private:
  // Too large to hold: from now on its bytes only, as they are.
  bool spill() {
    if (tooLarge_) return true;
    tooLarge_ = true;
    // Moving into a local releases the large buffer when this returns; the clear puts the
    // moved-from string into a known state.
    const std::string held = std::move(held_);
    held_.clear();
    return plain_.write(reinterpret_cast<const uint8_t*>(held.data()), held.size());
  }

  SweepContext& context_;
  std::string location_;
  int depth_;
  std::string held_;
  bool tooLarge_ = false;
  PlainSink plain_;
};

// Looks at the first bytes, then hands everything to the reader of the
// archive they start (if any) and to the pattern scan.
class DetectingSink final : public ContentSink {
 public:
  DetectingSink(SweepContext& context, std::string location, int depth)
      : context_(context), location_(std::move(location)), depth_(depth) {}
  bool write(const uint8_t* data, size_t size) override {
    if (chosen_) return deliver(data, size);
    if (start_.size() + size < kDetectBytes) {
      start_.append(reinterpret_cast<const char*>(data), size);
      return true;
    }
    // With 500 bytes held and 100 arriving, 12 complete the start. choose() delivers those 512
    // bytes, and the other 88 follow directly.
    const size_t take = kDetectBytes - start_.size();
    start_.append(reinterpret_cast<const char*>(data), take);
    if (!choose()) return false;
    return deliver(data + take, size - take);
  }
  bool hole(uint64_t size) override {
    if (!chosen_) {
      // The zeros that complete the start are stored for detection; the rest of the run stays a
      // hole.
      const size_t take = static_cast<size_t>(std::min<uint64_t>(size, kDetectBytes - start_.size()));
      start_.append(take, '\0');
      size -= take;
      if (start_.size() < kDetectBytes) return true;
      if (!choose()) return false;
    }
    // A reader that cannot take the hole, for example because it is too long to be written out, is
    // dropped, and the plain scan carries on alone.
    if (archive_ && !archive_->hole(size) && !drop()) return false;
    return plain_ ? plain_->hole(size) : archive_ != nullptr && !context_.stopped();
  }
  void finish() override {
    // Content shorter than 512 bytes, even empty content, is first looked at here. Without this it
    // would never be searched.
    if (!chosen_ && !choose()) return;
    if (archive_ && !context_.stopped()) archive_->finish();
    if (plain_) plain_->finish();
  }

 private:
  bool deliver(const uint8_t* data, size_t size) {
    // The archive first: a threat is told where it lies inside.
    if (archive_ && !archive_->write(data, size) && !drop()) return false;
    if (!plain_) return archive_ != nullptr && !context_.stopped();
    return plain_->write(data, size);
  }

  // The archive reader wants no more (damaged, ended, or a limit): what it
  // holds is told, and the bytes are still searched. False when the sweep stops.
  bool drop() {
    if (context_.stopped()) return false;
    // Finished before it is destroyed, or detections still held by its inner sinks would be lost.
    archive_->finish();
    archive_.reset();
    return true;
  }

  bool choose() {
    chosen_ = true;
    const auto* d = reinterpret_cast<const uint8_t*>(start_.data());
    const size_t n = start_.size();
    const Options& o = context_.options();
    const bool zip = isZipStart(d, n) && o.archiveEnabled("zip");
    const bool gzip = isGzipStart(d, n) && o.archiveEnabled("gzip");
    const bool tar = isTarStart(d, n) && o.archiveEnabled("tar");
    // The order matters: tooDeep records a limit, so it is asked only for a recognised archive
    // that could otherwise be opened. With a depth limit of 8, plain content at depth 8 records
    // nothing, while a gzip there would open level 9 and is only searched as bytes.
    const bool open = (zip || gzip || tar) && context_.expanding() && !context_.tooDeep(depth_ + 1);
    // plain_ stays null in this branch, which is why the other methods test it before use.
    if (open && zip) {
      archive_ = std::make_unique<HeldZipSink>(context_, location_, depth_);  // searches its bytes itself
    } else {
      if (open && gzip) archive_ = std::make_unique<GzipSink>(context_, location_, depth_);
      if (open && tar) archive_ = makeTarSink(context_, location_, depth_);
      plain_ = std::make_unique<PlainSink>(context_, location_, archive_ != nullptr);
    }
    std::string start = std::move(start_);
    // A reader that refuses the first bytes does not end the content; only a stopped sweep does.
    return deliver(reinterpret_cast<const uint8_t*>(start.data()), start.size()) || !context_.stopped();
  }

  SweepContext& context_;
  std::string location_;
  int depth_;
  std::string start_;
  bool chosen_ = false;
  std::unique_ptr<ContentSink> archive_;
  std::unique_ptr<ContentSink> plain_;
};

// Filled from the central directory, whose sizes and CRC are present even when the local header
// leaves them to a data descriptor. Sizes and offset are 64 bits wide to hold zip64 values.
struct ZipEntry {
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressed = 0;
  uint64_t size = 0;
  uint64_t localOffset = 0;
};

// The central directory's entries; false when the container is damaged.
bool readDirectory(RandomAccess& source, std::vector<ZipEntry>& entries) {
  const uint64_t total = source.size();
  if (total < 22) return false;
  // The end record has 22 fixed bytes and a comment of at most 65535, so it must start within this
  // tail.
  const size_t tail = static_cast<size_t>(std::min<uint64_t>(total, 22 + 65535));
  std::vector<uint8_t> end(tail);
  if (!source.readAt(total - tail, end.data(), tail)) return false;
  // One past the last possible start, because the loop condition decrements before the body runs.
  // Every position tried therefore has 22 bytes behind it; a tail of exactly 22 tries only
  // position 0. Searching backwards finds the last record first.
  size_t at = tail - 22 + 1;
  bool found = false;
  while (at-- > 0) {
    if (end[at] == 'P' && end[at + 1] == 'K' && end[at + 2] == 5 && end[at + 3] == 6) {
      found = true;
      break;
    }
  }
  if (!found) return false;
  const uint8_t* e = end.data() + at;
  uint64_t count = u16(e + 10), dirSize = u32(e + 12), dirOffset = u32(e + 16);
  const uint64_t endOffset = total - tail + at;
  if (count == 0xFFFF || dirSize == 0xFFFFFFFF || dirOffset == 0xFFFFFFFF) {
    // zip64: the locator just before, pointing at the zip64 end record.
    uint8_t locator[20], record[56];
    if (endOffset < 20 || !source.readAt(endOffset - 20, locator, 20) || u32(locator) != 0x07064b50)
      return false;
    const uint64_t recordOffset = u64(locator + 8);
    if (!source.readAt(recordOffset, record, 56) || u32(record) != 0x06064b50) return false;
    count = u64(record + 32);
    dirSize = u64(record + 40);
    dirOffset = u64(record + 48);
  }
  // The offset is checked first so that the subtraction cannot wrap. The size cap bounds the
  // allocation below, and since an entry takes at least 46 bytes, a directory of 92 bytes may
  // claim at most 3 entries.
  if (dirOffset > total || dirSize > total - dirOffset || dirSize > (64u << 20) || count > dirSize / 46 + 1)
    return false;
  std::vector<uint8_t> dir(static_cast<size_t>(dirSize));
  if (!source.readAt(dirOffset, dir.data(), dir.size())) return false;
  size_t p = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // p never passes the end of dir, so the subtraction cannot wrap; the length check further down
    // keeps it so for the next round.
    if (dir.size() - p < 46 || u32(dir.data() + p) != 0x02014b50) return false;
    const uint8_t* h = dir.data() + p;
    ZipEntry entry;
    entry.flags = u16(h + 8);
    entry.method = u16(h + 10);
    entry.crc = u32(h + 16);
    entry.compressed = u32(h + 20);
    entry.size = u32(h + 24);
    const size_t nameLength = u16(h + 28), extraLength = u16(h + 30), commentLength = u16(h + 32);
    entry.localOffset = u32(h + 42);
    if (dir.size() - p - 46 < nameLength + extraLength + commentLength) return false;
    entry.name.assign(reinterpret_cast<const char*>(h + 46), nameLength);
    // zip64 sizes: in the extra field 0x0001, those that are full in the header, in order.
    const uint8_t* x = h + 46 + nameLength;
    for (size_t k = 0; k + 4 <= extraLength;) {
      const uint16_t id = u16(x + k), length = u16(x + k + 2);
      // An overlong extra record ends the walk but not the entry, which keeps the values read so
      // far.
      if (k + 4 + length > extraLength) break;
      if (id == 1) {
        const uint8_t* v = x + k + 4;
        size_t left = length;
        auto take = [&](uint64_t& field) {
          if (field == 0xFFFFFFFF && left >= 8) {
            field = u64(v);
            v += 8;
            left -= 8;
          }
        };
        // The order of these calls is the order of the stored values. If size and offset are full
        // but compressed is not, the first 8 bytes go to size and the next 8 to the offset.
        take(entry.size);
        take(entry.compressed);
        take(entry.localOffset);
      }
      k += 4 + length;
    }
    entries.push_back(std::move(entry));
    p += 46 + nameLength + extraLength + commentLength;
  }
  return true;
}

}  // namespace

ArchiveLimits ArchiveLimits::from(const Options& options) {
  // Each field is overwritten from the options, so the defaults in the struct hold only for limits
  // made without this function.
  ArchiveLimits l;
  l.autoStop = options.flag("EnableAutoStop");
  l.maxRatio = options.number(kQaviOptionMaxExpansionRatio);
  l.maxBytes = options.number(kQaviOptionMaxExpandedBytes);
  l.maxMembers = options.number(kQaviOptionMaxMembers);
  l.maxDepth = options.number(kQaviOptionMaxDepth);
  return l;
}

// The data, options, hooks and sink are kept by reference and must outlive the context; the limits
// are read once, here.
SweepContext::SweepContext(const ThreatData& data, const Options& options, const SweepHooks& hooks,
                           DetectionSink& sink, uint64_t fileSize)
    : data_(data),
      options_(options),
      hooks_(hooks),
      sink_(sink),
      limits_(ArchiveLimits::from(options)),
      fileSize_(fileSize) {}

void SweepContext::fail(QAVI_RESULT code, const std::string& location) {
  if (failure_ == QAVI_S_OK) failure_ = code;
  hooks_.errorFound(code, location);
}

void SweepContext::reach(Limit limit) {
  if (limit_ == Limit::kNone) limit_ = limit;
  // A depth limit closes only the one branch: siblings at an allowed depth are still unpacked. The
  // other limits end unpacking for the whole sweep.
  if (limit != Limit::kDepth) expansionLimited_ = true;
}

bool SweepContext::expanded(uint64_t bytes) {
  // One total for all levels, so the bytes of a nested archive count when it is unpacked and its
  // content counts again.
  expanded_ += bytes;
  if (limits_.autoStop && !expansionLimited_) {
    // With a ratio limit of 250, a 10,000-byte file trips at 2,500,000 bytes. A 1,000-byte file
    // giving 900,000 bytes does not, as it is still below the 1 MiB floor. The max() guards
    // against dividing by an empty file's size.
    if (expanded_ > limits_.maxBytes) {
      reach(Limit::kBytes);
    } else if (expanded_ > kRatioFloor && expanded_ / std::max<uint64_t>(fileSize_, 1) >= limits_.maxRatio) {
      reach(Limit::kRatio);
    }
  }
  return expanding();
}

bool SweepContext::member() {
  // Counted first, so with a limit of 10000 it is member 10001 that trips it.
  ++members_;
  if (limits_.autoStop && members_ > limits_.maxMembers) reach(Limit::kMembers);
  return expanding();
}

bool SweepContext::tooDeep(int depth) {
  // Applies whether or not auto-stop is on, unlike the limits on bytes, ratio and members.
  if (static_cast<uint64_t>(depth) <= limits_.maxDepth) return false;
  reach(Limit::kDepth);
  return true;
}

bool SweepContext::progress(uint64_t bytes) {
  sinceProgress_ += bytes;
  progressDone_ += bytes;
  if (sinceProgress_ < kQaviSweepBlockSize) return true;
  sinceProgress_ = 0;
  // The amount done counts unpacked bytes, so it can exceed the file size passed beside it.
  if (!hooks_.okToContinue(progressDone_, fileSize_)) aborted_ = true;
  return !aborted_;
}

QAVI_RESULT limitResult(Limit limit) {
  switch (limit) {
    case Limit::kNone:
      break;
    case Limit::kDepth:
      return QAVI_E_LIMIT_DEPTH;
    case Limit::kMembers:
      return QAVI_E_LIMIT_MEMBERS;
    case Limit::kBytes:
      return QAVI_E_LIMIT_BYTES;
    case Limit::kRatio:
      return QAVI_E_LIMIT_RATIO;
  }
  return QAVI_S_OK;
}

bool ContentSink::hole(uint64_t size) {
  static const uint8_t kZeros[4096] = {};
  // Refused before anything is written, so the reader never sees part of a long hole.
  if (size > kMaxWrittenHole) return false;
  while (size > 0) {
    // A hole of 10,000 bytes goes out as 4096, 4096 and 1808.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, sizeof kZeros));
    if (!write(kZeros, n)) return false;
    size -= n;
  }
  return true;
}

std::string joinLocation(const std::string& location, const std::string& name) {
  // The top level has an empty location, so its members get no leading slash: "a.txt", but
  // "b.zip/a.txt" further down.
  return location.empty() ? name : location + "/" + name;
}

std::unique_ptr<ContentSink> makeContentSink(SweepContext& context, std::string location, int depth) {
  return std::make_unique<DetectingSink>(context, std::move(location), depth);
}

std::unique_ptr<ContentSink> makePlainSink(SweepContext& context, std::string location, bool covering) {
  return std::make_unique<PlainSink>(context, std::move(location), covering);
}

bool isZipStart(const uint8_t* d, size_t n) {
  // The second signature is the end record, with which a zip without members begins.
  return n >= 4 && d[0] == 'P' && d[1] == 'K' && ((d[2] == 3 && d[3] == 4) || (d[2] == 5 && d[3] == 6));
}

void sweepZipBytes(std::string_view bytes, SweepContext& context, const std::string& location, int depth) {
  MemorySource source(bytes);
  sweepZip(source, context, location, depth);
}

void sweepZip(RandomAccess& source, SweepContext& context, const std::string& location, int depth) {
  std::vector<ZipEntry> entries;
  if (!readDirectory(source, entries)) {
    context.fail(QAVI_E_CORRUPT, location);
    return;
  }
  std::vector<uint8_t> buffer(kChunk);
  for (const ZipEntry& entry : entries) {
    // A bad member is reported and skipped below; only a stop or an expansion limit ends the loop
    // over members.
    if (!context.expanding()) return;
    if (!entry.name.empty() && entry.name.back() == '/') continue;  // a folder
    // Only members that expand count: many stored ones are no bomb.
    if (entry.method == 8 && !context.member()) return;
    const std::string at = joinLocation(location, entry.name);
    if (entry.flags & 1) {
      context.fail(QAVI_E_ENCRYPTED, at);
      continue;
    }
    if (entry.method != 0 && entry.method != 8) {
      context.fail(QAVI_E_NOT_SUPPORTED, at);
      continue;
    }
    uint8_t local[30];
    if (!source.readAt(entry.localOffset, local, 30) || u32(local) != 0x04034b50) {
      context.fail(QAVI_E_CORRUPT, at);
      continue;
    }
    // The local header has its own name and extra lengths, which may differ from the directory's,
    // so the data start must come from these. An offset of 1000 with a 5-byte name and 28 extra
    // bytes gives 1063.
    const uint64_t data = entry.localOffset + 30 + u16(local + 26) + u16(local + 28);
    if (data > source.size() || entry.compressed > source.size() - data) {
      context.fail(QAVI_E_CORRUPT, at);  // cut short
      continue;
    }
    auto sink = makeContentSink(context, at, depth + 1);
    uint32_t crc = static_cast<uint32_t>(crc32(0, Z_NULL, 0));
    uint64_t produced = 0;
    bool damaged = false;
    Inflater inflater(context, false);
    Inflater::State state = Inflater::State::kRunning;
    for (uint64_t done = 0; done < entry.compressed && context.expanding();) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), entry.compressed - done));
      if (!source.readAt(data + done, buffer.data(), n)) {
        damaged = true;
        break;
      }
      done += n;
      if (entry.method == 0) {
        crc = static_cast<uint32_t>(crc32(crc, buffer.data(), static_cast<uInt>(n)));
        produced += n;
        if (!context.progress(n) || !sink->write(buffer.data(), n)) break;
      } else {
        state = inflater.feed(buffer.data(), n, *sink, &crc, &produced);
        if (state != Inflater::State::kRunning) break;
      }
    }
    // Tested before the checks below, so that a member cut off by a stop or a limit is not
    // reported as corrupt.
    if (!context.expanding()) return;
    // A stored member leaves state at kRunning, hence the test of the method. A deflated member
    // must have reached the end of its stream, so one with no compressed bytes counts as damaged.
    if (state == Inflater::State::kDamaged || (entry.method == 8 && state != Inflater::State::kEnded))
      damaged = true;
    if (damaged || produced != entry.size || crc != entry.crc) {
      context.fail(QAVI_E_CORRUPT, at);
      continue;
    }
    // Content below 512 bytes is still waiting undecided in the sink; this call gets it examined.
    sink->finish();
  }
}

}  // namespace qavi
