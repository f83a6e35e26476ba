#include "platform/engine/Archives.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace qavi {
namespace {

constexpr size_t kDetectBytes = 512;        // enough to see a tar header's magic
constexpr size_t kChunk = 256 * 1024;       // decompression output per step
constexpr size_t kMaxHeldZip = 32u << 20;   // a zip inside an archive is held in memory up to this
constexpr uint64_t kRatioFloor = 1u << 20;  // small files may expand far: the ratio counts past this

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t u64(const uint8_t* p) { return uint64_t(u32(p)) | uint64_t(u32(p + 4)) << 32; }

std::string join(const std::string& location, const std::string& name) {
  return location.empty() ? name : location + "/" + name;
}

bool isGzipStart(const uint8_t* d, size_t n) { return n >= 3 && d[0] == 0x1F && d[1] == 0x8B && d[2] == 8; }
bool isTarStart(const uint8_t* d, size_t n) { return n >= 512 && std::memcmp(d + 257, "ustar", 5) == 0; }

// Plain bytes: the pattern scan.
class PlainSink final : public ContentSink {
 public:
  PlainSink(SweepContext& context, std::string location)
      : context_(context), scanner_(context.data(), context.sink(), std::move(location)) {}
  bool write(const uint8_t* data, size_t size) override {
    return !context_.stopped() && scanner_.feed(data, size) && !context_.stopped();
  }
  void finish() override {}

 private:
  SweepContext& context_;
  PatternScanner scanner_;
};

// Inflates raw deflate (zip) or gzip (several members) into another sink.
class Inflater {
 public:
  Inflater(SweepContext& context, bool gzip) : context_(context), gzip_(gzip) {
    std::memset(&stream_, 0, sizeof stream_);
    ok_ = inflateInit2(&stream_, gzip ? 16 + MAX_WBITS : -MAX_WBITS) == Z_OK;
    out_.resize(kChunk);
  }
  ~Inflater() {
    if (ok_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  enum class State { kRunning, kEnded, kDamaged, kStopped };
  // Feeds compressed bytes; decompressed output goes to `out`.
  State feed(const uint8_t* data, size_t size, ContentSink& out, uint32_t* crc = nullptr,
             uint64_t* total = nullptr) {
    if (!ok_) return State::kDamaged;
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = static_cast<uInt>(size);
    while (true) {
      if (ended_) {
        // Between gzip members: another member, zero padding, or the end.
        while (stream_.avail_in > 0 && *stream_.next_in == 0) {
          ++stream_.next_in;
          --stream_.avail_in;
        }
        if (stream_.avail_in == 0) return State::kEnded;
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
        if (!context_.expanded(produced) || !context_.progress(produced)) return State::kStopped;
        if (!out.write(out_.data(), produced)) return context_.stopped() ? State::kStopped : State::kRunning;
      }
      if (r == Z_STREAM_END) {
        ended_ = true;
        if (!gzip_) return State::kEnded;
        continue;
      }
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
  GzipSink(SweepContext& context, std::string location, int depth)
      : context_(context),
        location_(std::move(location)),
        inflater_(context, true),
        inner_(makeContentSink(context, join(location_, "gzip"), depth + 1)) {}
  bool write(const uint8_t* data, size_t size) override {
    if (done_) return !context_.stopped();
    switch (inflater_.feed(data, size, *inner_)) {
      case Inflater::State::kRunning:
        return !context_.stopped();
      case Inflater::State::kEnded:
        return true;  // later bytes are padding or trailing data
      case Inflater::State::kDamaged:
        context_.fail(QAVI_E_CORRUPT, location_);
        done_ = true;
        return !context_.stopped();
      case Inflater::State::kStopped:
        done_ = true;
        return false;
    }
    return false;
  }
  void finish() override {
    if (!done_ && !inflater_.ended()) context_.fail(QAVI_E_CORRUPT, location_);  // cut short
    inner_->finish();
  }

 private:
  SweepContext& context_;
  std::string location_;
  Inflater inflater_;
  std::unique_ptr<ContentSink> inner_;
  bool done_ = false;
};

// Tar: 512-byte headers, each followed by its data padded to 512 bytes.
class TarSink final : public ContentSink {
 public:
  TarSink(SweepContext& context, std::string location, int depth)
      : context_(context), location_(std::move(location)), depth_(depth) {}

  bool write(const uint8_t* data, size_t size) override {
    while (size > 0 && !context_.stopped()) {
      switch (state_) {
        case State::kEnd:
          return true;
        case State::kHeader: {
          const size_t n = std::min(size, 512 - have_);
          std::memcpy(header_ + have_, data, n);
          have_ += n;
          data += n;
          size -= n;
          if (have_ == 512) {
            have_ = 0;
            if (!header()) return !context_.stopped();
          }
          break;
        }
        case State::kData:
        case State::kLongName:
        case State::kPax:
        case State::kSkip: {
          const size_t n = static_cast<size_t>(std::min<uint64_t>(size, remaining_));
          if (state_ == State::kData && member_) {
            if (!member_->write(data, n) && context_.stopped()) return false;
          } else if (state_ == State::kLongName || state_ == State::kPax) {
            if (text_.size() < 65536)
              text_.append(reinterpret_cast<const char*>(data), std::min<size_t>(n, 65536));
          }
          remaining_ -= n;
          data += n;
          size -= n;
          if (remaining_ == 0) endEntry();
          break;
        }
        case State::kPadding: {
          const size_t n = static_cast<size_t>(std::min<uint64_t>(size, remaining_));
          remaining_ -= n;
          data += n;
          size -= n;
          if (remaining_ == 0) state_ = State::kHeader;
          break;
        }
      }
    }
    return !context_.stopped();
  }

  void finish() override {
    if (state_ != State::kHeader && state_ != State::kEnd) {
      if (member_) member_->finish();
      member_.reset();
      context_.fail(QAVI_E_CORRUPT, location_);  // cut short inside an entry
    } else if (have_ != 0) {
      context_.fail(QAVI_E_CORRUPT, location_);
    }
  }

 private:
  enum class State { kHeader, kData, kLongName, kPax, kSkip, kPadding, kEnd };

  static bool number(const uint8_t* field, size_t width, uint64_t& out) {
    out = 0;
    if (field[0] & 0x80) {  // base-256
      for (size_t i = 1; i < width; ++i) {
        if (out >> 56) return false;
        out = out << 8 | field[i];
      }
      return true;
    }
    size_t i = 0;
    while (i < width && (field[i] == ' ' || field[i] == 0)) ++i;
    bool digits = false;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
      if (out >> 60) return false;
      out = out << 3 | uint64_t(field[i] - '0');
      digits = true;
    }
    for (; i < width; ++i)
      if (field[i] != ' ' && field[i] != 0) return false;
    (void)digits;  // an empty field is 0
    return true;
  }

  static std::string text(const uint8_t* field, size_t width) {
    size_t n = 0;
    while (n < width && field[n]) ++n;
    return std::string(reinterpret_cast<const char*>(field), n);
  }

  // A pax record list: "<length> <key>=<value>\n"...; the path, if any.
  static std::string paxPath(const std::string& records) {
    size_t at = 0;
    std::string path;
    while (at < records.size()) {
      const size_t blank = records.find(' ', at);
      if (blank == std::string::npos) break;
      size_t length = 0;
      for (size_t i = at; i < blank; ++i) {
        if (records[i] < '0' || records[i] > '9') return path;
        length = length * 10 + size_t(records[i] - '0');
      }
      if (length == 0 || at + length > records.size()) break;
      const std::string record = records.substr(blank + 1, at + length - blank - 2);
      if (record.rfind("path=", 0) == 0) path = record.substr(5);
      at += length;
    }
    return path;
  }

  bool header() {
    bool zero = true;
    for (uint8_t b : header_) zero = zero && b == 0;
    if (zero) {
      if (++zeroBlocks_ == 2) state_ = State::kEnd;
      return true;
    }
    zeroBlocks_ = 0;
    uint64_t stored = 0;
    uint64_t sum = 0;
    for (size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : header_[i];
    if (!number(header_ + 148, 8, stored) || stored != sum || !number(header_ + 124, 12, remaining_)) {
      context_.fail(QAVI_E_CORRUPT, location_);
      state_ = State::kEnd;
      return false;
    }
    size_ = remaining_;
    const char type = static_cast<char>(header_[156]);
    std::string name = text(header_, 100);
    if (std::memcmp(header_ + 257, "ustar\0", 6) == 0) {
      const std::string prefix = text(header_ + 345, 155);
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    if (!nextName_.empty()) name = nextName_;
    switch (type) {
      case 'L':
        state_ = State::kLongName;
        text_.clear();
        break;
      case 'x':
        state_ = State::kPax;
        text_.clear();
        break;
      case '0':
      case '\0':
      case '7':
        nextName_.clear();
        if (!context_.member()) return false;
        member_ = makeContentSink(context_, join(location_, name), depth_ + 1);
        state_ = State::kData;
        break;
      default:  // directories, links, devices, global headers
        nextName_.clear();
        state_ = State::kSkip;
        break;
    }
    if (remaining_ == 0) endEntry();
    return true;
  }

  void endEntry() {
    if (state_ == State::kData && member_) {
      member_->finish();
      member_.reset();
    } else if (state_ == State::kLongName) {
      nextName_ = text_.substr(0, text_.find('\0'));
    } else if (state_ == State::kPax) {
      nextName_ = paxPath(text_);
    }
    remaining_ = (512 - size_ % 512) % 512;
    state_ = remaining_ ? State::kPadding : State::kHeader;
  }

  SweepContext& context_;
  std::string location_;
  int depth_;
  State state_ = State::kHeader;
  uint8_t header_[512] = {};
  size_t have_ = 0;
  uint64_t remaining_ = 0;
  uint64_t size_ = 0;
  int zeroBlocks_ = 0;
  std::string text_;
  std::string nextName_;
  std::unique_ptr<ContentSink> member_;
};

class MemorySource final : public RandomAccess {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  uint64_t size() const override { return bytes_.size(); }
  bool readAt(uint64_t offset, uint8_t* buffer, size_t size) override {
    if (offset > bytes_.size() || bytes_.size() - offset < size) return false;
    std::memcpy(buffer, bytes_.data() + offset, size);
    return true;
  }

 private:
  std::string_view bytes_;
};

// A zip inside an archive: held in memory (up to a size) for random access.
class HeldZipSink final : public ContentSink {
 public:
  HeldZipSink(SweepContext& context, std::string location, int depth)
      : context_(context), location_(std::move(location)), depth_(depth) {}
  bool write(const uint8_t* data, size_t size) override {
    if (plain_) return plain_->write(data, size);
    if (held_.size() + size > kMaxHeldZip) {
      // Too large to hold: its bytes as they are.
      plain_ = std::make_unique<PlainSink>(context_, location_);
      std::string held = std::move(held_);
      return plain_->write(reinterpret_cast<const uint8_t*>(held.data()), held.size()) &&
             plain_->write(data, size);
    }
    held_.append(reinterpret_cast<const char*>(data), size);
    return true;
  }
  void finish() override {
    if (plain_) return;
    MemorySource source(held_);
    sweepZip(source, context_, location_, depth_);
  }

 private:
  SweepContext& context_;
  std::string location_;
  int depth_;
  std::string held_;
  std::unique_ptr<PlainSink> plain_;
};

// Looks at the first bytes, then hands everything to the sink they call for.
class DetectingSink final : public ContentSink {
 public:
  DetectingSink(SweepContext& context, std::string location, int depth)
      : context_(context), location_(std::move(location)), depth_(depth) {}
  bool write(const uint8_t* data, size_t size) override {
    if (target_) return target_->write(data, size);
    if (start_.size() + size < kDetectBytes) {
      start_.append(reinterpret_cast<const char*>(data), size);
      return true;
    }
    const size_t take = kDetectBytes - start_.size();
    start_.append(reinterpret_cast<const char*>(data), take);
    if (!choose()) return false;
    return target_->write(data + take, size - take);
  }
  void finish() override {
    if (!target_ && !choose()) return;
    target_->finish();
  }

 private:
  bool choose() {
    const auto* d = reinterpret_cast<const uint8_t*>(start_.data());
    const size_t n = start_.size();
    const Options& o = context_.options();
    const bool zip = isZipStart(d, n) && o.archiveEnabled("zip");
    const bool gzip = isGzipStart(d, n) && o.archiveEnabled("gzip");
    const bool tar = isTarStart(d, n) && o.archiveEnabled("tar");
    if ((zip || gzip || tar) && context_.tooDeep(depth_ + 1)) {
      if (context_.stopped()) return false;
      target_ = std::make_unique<PlainSink>(context_, location_);
    } else if (zip) {
      target_ = std::make_unique<HeldZipSink>(context_, location_, depth_);
    } else if (gzip) {
      target_ = std::make_unique<GzipSink>(context_, location_, depth_);
    } else if (tar) {
      target_ = std::make_unique<TarSink>(context_, location_, depth_);
    } else {
      target_ = std::make_unique<PlainSink>(context_, location_);
    }
    std::string start = std::move(start_);
    return target_->write(reinterpret_cast<const uint8_t*>(start.data()), start.size()) ||
           !context_.stopped();
  }

  SweepContext& context_;
  std::string location_;
  int depth_;
  std::string start_;
  std::unique_ptr<ContentSink> target_;
};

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
  const size_t tail = static_cast<size_t>(std::min<uint64_t>(total, 22 + 65535));
  std::vector<uint8_t> end(tail);
  if (!source.readAt(total - tail, end.data(), tail)) return false;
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
  if (dirOffset > total || dirSize > total - dirOffset || dirSize > (64u << 20) || count > dirSize / 46 + 1)
    return false;
  std::vector<uint8_t> dir(static_cast<size_t>(dirSize));
  if (!source.readAt(dirOffset, dir.data(), dir.size())) return false;
  size_t p = 0;
  for (uint64_t i = 0; i < count; ++i) {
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
  ArchiveLimits l;
  l.autoStop = options.flag("EnableAutoStop");
  l.maxRatio = options.number(kQaviOptionMaxExpansionRatio);
  l.maxBytes = options.number(kQaviOptionMaxExpandedBytes);
  l.maxMembers = options.number(kQaviOptionMaxMembers);
  l.maxDepth = options.number(kQaviOptionMaxDepth);
  return l;
}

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

bool SweepContext::expanded(uint64_t bytes) {
  expanded_ += bytes;
  if (!limits_.autoStop) return true;
  const bool ratio =
      expanded_ > kRatioFloor && expanded_ / std::max<uint64_t>(fileSize_, 1) >= limits_.maxRatio;
  if (ratio || expanded_ > limits_.maxBytes) aborted_ = true;
  return !aborted_;
}

bool SweepContext::member() {
  ++members_;
  if (limits_.autoStop && members_ > limits_.maxMembers) aborted_ = true;
  return !aborted_;
}

bool SweepContext::tooDeep(int depth) {
  if (static_cast<uint64_t>(depth) <= limits_.maxDepth) return false;
  if (limits_.autoStop) aborted_ = true;
  return true;
}

bool SweepContext::progress(uint64_t bytes) {
  sinceProgress_ += bytes;
  progressDone_ += bytes;
  if (sinceProgress_ < kQaviSweepBlockSize) return true;
  sinceProgress_ = 0;
  if (!hooks_.okToContinue(progressDone_, fileSize_)) aborted_ = true;
  return !aborted_;
}

std::unique_ptr<ContentSink> makeContentSink(SweepContext& context, std::string location, int depth) {
  return std::make_unique<DetectingSink>(context, std::move(location), depth);
}

bool isZipStart(const uint8_t* d, size_t n) {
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
    if (context.stopped()) return;
    if (!entry.name.empty() && entry.name.back() == '/') continue;  // a folder
    if (!context.member()) return;
    const std::string at = join(location, entry.name);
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
    for (uint64_t done = 0; done < entry.compressed && !context.stopped();) {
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
    if (context.stopped()) return;
    if (state == Inflater::State::kDamaged || (entry.method == 8 && state != Inflater::State::kEnded))
      damaged = true;
    if (damaged || produced != entry.size || crc != entry.crc) {
      context.fail(QAVI_E_CORRUPT, at);
      continue;
    }
    sink->finish();
  }
}

}  // namespace qavi
