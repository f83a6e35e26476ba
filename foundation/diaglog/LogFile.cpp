#include "foundation/diaglog/LogFile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/diaglog/Io.h"
#include "foundation/diaglog/LocalClock.h"
#include "foundation/diaglog/LogServer.h"
#include "platform/core/SystemPath.h"
#include "platform/settings/InstallSettings.h"

namespace diaglog {

namespace {

constexpr size_t kChunk = 4096;
constexpr size_t kLongestLogPath = 1023;

// Runs deflate over the input, writing every produced chunk to the file.
// Returns the bytes consumed; sets `wrote` when output reached the file.
size_t deflate_into_file(DiagnosticsContext& ctx, const char* text, size_t length, int flush, bool& wrote) {
  unsigned char out[kChunk];
  z_stream& z = ctx.compressor;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text));
  z.avail_in = uInt(length);
  int status = Z_OK;
  do {
    z.next_out = out;
    z.avail_out = kChunk;
    status = deflate(&z, flush);
    if (status == Z_STREAM_ERROR) break;
    const size_t produced = kChunk - z.avail_out;
    if (produced > 0) {
      if (!write_all(ctx.logFile, out, produced)) break;
      if (ctx.sizeCheckedFile == ctx.logFile) ctx.sizeChecked += produced;
      wrote = true;
    }
  } while (status != Z_STREAM_END && (z.avail_in > 0 || z.avail_out == 0));
  return length - z.avail_in;
}

}  // namespace

std::string rotated_name(const std::string& path, uint32_t index) {
  if (index == 0) return path;
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot in a folder name is not an extension.
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? path.substr(0, dot) : path) + "." + std::to_string(index) + ".gz";
}

void rotate_logfiles(const std::string& path, uint32_t count) {
  if (count == 0) count = 1;
  ::unlink(rotated_name(path, count - 1).c_str());
  for (uint32_t i = count - 1; i >= 1; --i) {
    const std::string from = rotated_name(path, i - 1);
    const std::string to = rotated_name(path, i);
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
    } else if (errno == EEXIST) {
      ::rename(from.c_str(), to.c_str());  // never lose a file to a stale name
    }
  }
}

bool log_holds_lines(const std::string& path) {
  // The header ends with this line and an empty one. Views, never strings
  // with destructors: the flusher thread may ask while the process exits.
  constexpr std::string_view kHeaderStart = "Quarix Diagnostics Log\n";
  constexpr std::string_view kHeaderEnd = "inter-process communication\n\n";
  constexpr size_t kEnoughText = 64 * 1024;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  z_stream z{};
  if (inflateInit2(&z, 31) != Z_OK) {
    ::close(fd);
    return false;
  }
  std::string text;
  unsigned char in[kChunk];
  unsigned char out[kChunk];
  bool ended = false;
  // Inflate what the file holds (a live file is cut short) until the text
  // tells: a line past the header, or anything that is not our header.
  while (!ended && text.size() < kEnoughText) {
    const ssize_t n = ::read(fd, in, sizeof in);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    z.next_in = in;
    z.avail_in = uInt(n);
    while (z.avail_in > 0 && !ended) {
      z.next_out = out;
      z.avail_out = sizeof out;
      const int status = inflate(&z, Z_NO_FLUSH);
      text.append(reinterpret_cast<char*>(out), sizeof out - z.avail_out);
      if (status == Z_STREAM_END || (status != Z_OK && status != Z_BUF_ERROR)) ended = true;
    }
  }
  inflateEnd(&z);
  ::close(fd);
  const size_t begun = std::min(text.size(), kHeaderStart.size());
  if (text.compare(0, begun, kHeaderStart, 0, begun) != 0) return true;  // something else: keep it
  const size_t end = text.find(kHeaderEnd);
  return end != std::string::npos && text.size() > end + kHeaderEnd.size();
}

int open_log(const std::string& path) {
  if (path.empty() || path.size() > kLongestLogPath) return -1;
  int fd;
  do {
    // Close-on-exec: a spawned program must not inherit the lock.
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  // flock, like every process of the system: it and fcntl locks do not see each other.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string utc_offset_text(long seconds) {
  const long magnitude = seconds < 0 ? -seconds : seconds;
  if (magnitude < 60) return "";
  std::string text = seconds < 0 ? "-" : "+";
  const long hours = magnitude / 3600;
  const long minutes = (magnitude % 3600) / 60;
  if (hours > 0) text += std::to_string(hours) + (magnitude < 7200 ? " hour" : " hours");
  if (minutes > 0) {
    if (hours > 0) text += " ";
    text += std::to_string(minutes) + " minutes";
  }
  return text;
}

std::string log_header(const std::string& zone, long offsetSeconds, const std::string& supportAddress) {
  std::string h;
  h += "Quarix Diagnostics Log\n";
  h += "======================\n";
  h += "\n";
  h += "This file contains diagnostics data which may prove useful to Quarix\n";
  h += "when diagnosing issues.  The data is dynamically compressed so the first\n";
  h += "(unnumbered) logfile will be reported as incorrectly terminated, but is\n";
  h += "still readable using command line tools (minus the last few minutes of\n";
  h += "logging):\n";
  h += "    gzip -dc /Library/Logs/QuarixDiagnostics.gz | less\n";
  h += "\n";
  h += "A live view of this log is available with the following terminal command:\n";
  h += "    nc -U /var/run/com.quarix.diagnostics.view\n";
  h += "\n";
  h += "This system's timezone is " + zone + " (UTC " + utc_offset_text(offsetSeconds) +
       ").  Times in this file are local.\n";
  h += "\n";
  h += "These logs contain a large amount of information intended for use by Quarix\n";
  h += "Support and Development. They are designed to be filtered based on tags.\n";
  h += "Some of these common tags are found below, and more information about the\n";
  h += "processes and their functions can be found at\n";
  h += supportAddress + "\n";
  h += "\n";
  h += "Common tags:\n";
  h += " start     process is starting\n";
  h += " shutdown  process is shutting down\n";
  h += " config    configuration\n";
  h += " oas       on-access\n";
  h += " scan      content scanning\n";
  h += " qxl       real-time lookups\n";
  h += " perf      performance related\n";
  h += " xpc       inter-process communication\n";
  h += "\n";
  return h;
}

void write_log_header(DiagnosticsContext& ctx) {
  const tm local = local_time_with_zone(std::time(nullptr));
  const std::string address = platform::installSetting("diagnostics", "SupportArticleAddress",
                                                       "https://support.quarix.com/kb/processes");
  const std::string header = log_header(local.tm_zone ? local.tm_zone : "", local.tm_gmtoff, address);
  write_output(ctx, header.data(), header.size());
}

bool init_compressor(DiagnosticsContext& ctx) {
  ctx.compressor = z_stream{};
  ctx.compressorReady = deflateInit2(&ctx.compressor, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  return ctx.compressorReady;
}

void end_compressor(DiagnosticsContext& ctx) {
  if (ctx.compressorReady) deflateEnd(&ctx.compressor);
  ctx.compressorReady = false;
}

namespace {

// A batch of lines is compressed in pieces of about this size, so the size
// limit is looked at often enough that a file ends near it.
constexpr size_t kSizeCheckPiece = 4096;

// The length of the lines at the start of `text` that make one piece: whole
// lines up to the piece size (a longer line whole), or only the first line
// once the file is past its size, since that line ends it.
size_t piece_length(const char* text, size_t length, bool pastSize) {
  if (pastSize) {
    const void* nl = memchr(text, '\n', length);
    return nl ? size_t(static_cast<const char*>(nl) - text) + 1 : length;
  }
  if (length <= kSizeCheckPiece) return length;
  if (const void* nl = memrchr(text, '\n', kSizeCheckPiece)) return size_t(static_cast<const char*>(nl) - text) + 1;
  const void* nl = memchr(text + kSizeCheckPiece, '\n', length - kSizeCheckPiece);
  return nl ? size_t(static_cast<const char*>(nl) - text) + 1 : length;
}

ssize_t write_compressed_piece(DiagnosticsContext& ctx, const FileLimits& settings, const char* text,
                               size_t length, bool& wrote);

}  // namespace

ssize_t write_compressed(DiagnosticsContext& ctx, const char* text, size_t length) {
  const FileLimits settings = file_limits(ctx);
  // Forced to disk once for the whole text, not once per piece: the pieces
  // only keep the size limit in view.
  bool wrote = false;
  ssize_t result = 0;
  if (length == 0) {
    result = write_compressed_piece(ctx, settings, text, length, wrote);
  } else {
    size_t done = 0;
    while (done < length) {
      const bool pastSize = ctx.sizeCheckedFile == ctx.logFile && ctx.sizeChecked > settings.fileSizeLimit;
      const ssize_t n =
          write_compressed_piece(ctx, settings, text + done, piece_length(text + done, length - done, pastSize), wrote);
      if (n <= 0) {
        if (done == 0) result = n;
        break;
      }
      done += size_t(n);
    }
    if (done > 0) result = ssize_t(done);
  }
  if (wrote && ctx.logFile >= 0) ::fsync(ctx.logFile);
  return result;
}

namespace {

// Sets `wrote` when output reached the live file and is not yet forced to disk.
ssize_t write_compressed_piece(DiagnosticsContext& ctx, const FileLimits& settings, const char* text,
                               size_t length, bool& wrote) {
  if (ctx.logFile < 0 || !ctx.compressorReady) return -1;
  // The size is looked up once per file; what this process writes to it
  // (it alone writes, under the lock) is counted from there on.
  if (ctx.sizeCheckedFile != ctx.logFile) {
    struct stat st {};
    ctx.sizeChecked = ::fstat(ctx.logFile, &st) == 0 ? uint64_t(st.st_size) : 0;
    ctx.sizeCheckedFile = ctx.logFile;
  }
  const bool finish = ctx.sizeChecked > settings.fileSizeLimit;
  const size_t consumed = deflate_into_file(ctx, text, length, finish ? Z_FINISH : Z_NO_FLUSH, wrote);
  if (!finish) {
    if (!ctx.syncPending) {
      ctx.syncPending = true;
      ctx.syncDeadline = monotonic_now() + settings.syncInterval;
    }
    return ssize_t(consumed);
  }
  // This text ended the file: start the next one.
  if (wrote) ::fsync(ctx.logFile);
  wrote = false;
  ctx.sizeCheckedFile = -1;
  deflateReset(&ctx.compressor);
  ctx.syncPending = false;
  close_fd(ctx.logFile);
  const std::string path = log_file_path(ctx);
  rotate_logfiles(path, settings_snapshot(ctx).fileCount);
  ctx.logFile = open_log(path);
  if (ctx.logFile >= 0) {
    write_log_header(ctx);
  } else {
    give_up_server(ctx);
  }
  return ssize_t(consumed);
}

}  // namespace

void sync_compressed_data(DiagnosticsContext& ctx, int flush) {
  if (ctx.logFile < 0 || !ctx.compressorReady) return;
  bool wrote = false;
  deflate_into_file(ctx, nullptr, 0, flush, wrote);
  if (wrote) ::fsync(ctx.logFile);
}

ssize_t write_to_temporary(DiagnosticsContext& ctx, const char* text, size_t length) {
  if (ctx.temporaryLog < 0) {
    std::string path = platform::systemPath("/tmp/Quarix_Support_XXXXXX");
    if (!prepare_folder_of(ctx, path, 01777)) return -1;
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    int fd;
    do {
      fd = ::mkostemp(name.data(), O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    ::unlink(name.data());
    ctx.temporaryLog = fd;
    ctx.temporaryLogPath = name.data();
  } else {
    struct stat st {};
    if (::fstat(ctx.temporaryLog, &st) == 0 &&
        uint64_t(st.st_size) > settings_snapshot(ctx).temporaryLogLimit) {
      ::lseek(ctx.temporaryLog, 0, SEEK_SET);
      if (::ftruncate(ctx.temporaryLog, 0) != 0) return -1;
    }
  }
  size_t written = 0;
  while (written < length) {
    const ssize_t n = write_retry(ctx.temporaryLog, text + written, length - written);
    if (n <= 0) break;
    written += size_t(n);
  }
  return written > 0 ? ssize_t(written) : -1;
}

}  // namespace diaglog
