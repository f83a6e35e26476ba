#include "foundation/diaglog/LogServer.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/diaglog/Io.h"
#include "foundation/diaglog/LogFile.h"
#include "foundation/logger/Logger.h"

namespace diaglog {

namespace {

// The piece at the start of `text`: the longest prefix of at most 512 bytes
// that ends with a newline, or 512 bytes (or all) when those hold none.
size_t piece_length(const char* text, size_t length) {
  if (length < kPieceSize) return length;
  const void* nl = memrchr(text, '\n', kPieceSize);
  return nl ? size_t(static_cast<const char*>(nl) - text) + 1 : kPieceSize;
}

// Sends in pieces of at most 512 bytes, each ending on a newline when it can.
// A call carries up to a round's worth of pieces, each its own part of the
// message: a call per piece made every piece a buffer of its own at the
// server, whose reading then cost a fifth of its time.
ssize_t send_pieces(int fd, const char* text, size_t length) {
  size_t sent = 0;
  while (sent < length) {
    iovec pieces[kPiecesPerCall];
    size_t count = 0;
    for (size_t at = sent; at < length && count < kPiecesPerCall;) {
      const size_t piece = piece_length(text + at, length - at);
      pieces[count++] = iovec{const_cast<char*>(text + at), piece};
      at += piece;
    }
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = count;
    const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return sent > 0 ? ssize_t(sent) : -1;
    sent += size_t(n);  // after a short send the pieces are cut afresh from there
  }
  return ssize_t(sent);
}

void give_to_viewers(DiagnosticsContext& ctx, const char* text, size_t length) {
  for (auto it = ctx.viewers.begin(); it != ctx.viewers.end();) {
    DiagnosticsViewer& v = *it;
    size_t offset = 0;
    bool closed = false;
    if (v.ready) {
      while (offset < length) {
        const ssize_t n = ::send(v.descriptor, text + offset, length - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          offset += size_t(n);
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
          v.ready = false;
          break;
        } else {
          closed = true;
          break;
        }
      }
    }
    if (closed) {
      close_fd(v.descriptor);
      it = ctx.viewers.erase(it);
      continue;
    }
    v.missed += std::count(text + offset, text + length, '\n');
    ++it;
  }
}

}  // namespace

void close_writer(DiagnosticsContext& ctx, DiagnosticsWriterConnection& writer) {
  // The output step may give up the server role and drop every writer record,
  // this one included: nothing of it is touched after the output.
  std::string rest = std::move(writer.partial);
  writer.partial.clear();
  close_fd(writer.descriptor);
  if (!rest.empty()) {
    // The writer ended mid-line: close the line so the next writer's text starts fresh.
    rest += '\n';
    write_output(ctx, rest.data(), rest.size());
  }
}

void give_up_server(DiagnosticsContext& ctx) {
  ++ctx.serverGeneration;
  for (auto& w : ctx.writers) close_fd(w.descriptor);
  ctx.writers.clear();
  for (auto& v : ctx.viewers) close_fd(v.descriptor);
  ctx.viewers.clear();
  if (ctx.serverSocket >= 0) {
    ::unlink(server_socket_path(ctx).c_str());
    close_fd(ctx.serverSocket);
  }
  if (ctx.viewSocket >= 0) {
    ::unlink(view_socket_path(ctx).c_str());
    close_fd(ctx.viewSocket);
  }
  end_compressor(ctx);
  ctx.syncPending = false;
  close_fd(ctx.logFile);
  ctx.role.store(DiagnosticsRole::parked);
  client_reconnect(ctx);
}

bool prepare_folder_of(DiagnosticsContext& ctx, const std::string& path, mode_t mode) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return true;
  const std::string folder = path.substr(0, slash);
  if (make_folders(folder, mode)) return true;
  const int error = errno;
  ctx.folderFault = true;
  if (!ctx.folderFaultReported) {
    ctx.folderFaultReported = true;
    QUARIX_LOG(platform::ASL_LEVEL_ERR,
               "Diagnostics log: cannot create the folder %s (%s); lines stay in this process",
               folder.c_str(), std::strerror(error));
  }
  return false;
}

void client_reconnect(DiagnosticsContext& ctx) {
  close_fd(ctx.clientConnection);
  ctx.clientAuthenticated = false;
  ctx.folderFault = false;
  const int fd = open_socket(server_socket_path(ctx));
  if (fd >= 0) {
    ctx.clientConnection = fd;
    ctx.role.store(DiagnosticsRole::client);
    return;
  }
  ctx.role.store(DiagnosticsRole::parked);
  const std::string path = log_file_path(ctx);
  // Below a fresh system root the folders may not exist yet.
  if (!prepare_folder_of(ctx, path, 0755) || !prepare_folder_of(ctx, server_socket_path(ctx), 0755)) return;
  prepare_folder_of(ctx, view_socket_path(ctx), 0755);
  ctx.sizeCheckedFile = -1;
  ctx.logFile = open_log(path);
  if (ctx.logFile < 0) return;
  struct stat st {};
  if (::fstat(ctx.logFile, &st) == 0 && st.st_size > 0) {
    if (log_holds_lines(path)) {
      // A new log server always starts a new file.
      rotate_logfiles(path, settings_snapshot(ctx).fileCount);
      close_fd(ctx.logFile);
      ctx.sizeCheckedFile = -1;
      ctx.logFile = open_log(path);
      if (ctx.logFile < 0) return;
    } else if (::ftruncate(ctx.logFile, 0) != 0) {
      // A file without a line (its server ended before synchronising) is
      // started again: rotating it would push the kept history out.
      close_fd(ctx.logFile);
      return;
    }
  }
  if (!init_compressor(ctx)) {
    close_fd(ctx.logFile);
    return;
  }
  ctx.serverSocket = open_server_socket(server_socket_path(ctx));
  if (ctx.serverSocket < 0) {
    close_fd(ctx.logFile);
    end_compressor(ctx);
    return;
  }
  ctx.viewSocket = open_server_socket(view_socket_path(ctx));
  ctx.role.store(DiagnosticsRole::server);
  write_log_header(ctx);
  // Lines parked before this process became the server belong in its file.
  if (ctx.temporaryLog >= 0 && !ctx.replaying) replay_temporary(ctx);
}

void replay_temporary(DiagnosticsContext& ctx) {
  int fd = ctx.temporaryLog;
  ctx.temporaryLog = -1;
  ctx.replaying = true;
  ::lseek(fd, 0, SEEK_SET);
  // Chunks of 512 bytes, a round of them read in one call into consecutive
  // parts of the buffer. Handing each chunk's whole lines on by itself would
  // send each as a message of its own; the chunks follow one another in the
  // file, so their lines go on together, in the same order and cut at the same
  // place (up to the last newline; a text without one goes whole).
  std::vector<char> buffer(kPiecesPerCall * kPieceSize);
  size_t carried = 0;
  auto hand_on = [&ctx](const char* text, size_t length) {
    while (length > 0) {
      const ssize_t n = write_output(ctx, text, length);
      if (n <= 0) return;
      text += n;
      length -= size_t(n);
    }
  };
  for (;;) {
    // The carried line and whole chunks after it; a line longer than the
    // buffer was handed on whole, so at least one chunk's room is free.
    iovec chunks[kPiecesPerCall];
    int count = 0;
    for (size_t at = carried; at < buffer.size() && count < int(kPiecesPerCall); at += kPieceSize) {
      chunks[count++] = iovec{buffer.data() + at, std::min(kPieceSize, buffer.size() - at)};
    }
    ssize_t n;
    do {
      n = ::readv(fd, chunks, count);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) break;
    const size_t filled = carried + size_t(n);
    const void* nl = memrchr(buffer.data(), '\n', filled);
    if (!nl) {
      hand_on(buffer.data(), filled);  // no newline at all: the text goes whole
      carried = 0;
      continue;
    }
    const size_t upto = size_t(static_cast<const char*>(nl) - buffer.data()) + 1;
    hand_on(buffer.data(), upto);
    carried = filled - upto;
    std::memmove(buffer.data(), buffer.data() + upto, carried);
  }
  if (carried > 0) hand_on(buffer.data(), carried);
  ::close(fd);
  ctx.temporaryLogPath.clear();
  ctx.replaying = false;
}

ssize_t write_output(DiagnosticsContext& ctx, const char* text, size_t length) {
  for (int attempt = 0;; ++attempt) {
    if (ctx.logFile >= 0) {
      const ssize_t taken = write_compressed(ctx, text, length);
      give_to_viewers(ctx, text, length);
      return taken;
    }
    ssize_t result = -1;
    if (ctx.clientConnection >= 0 && ctx.clientAuthenticated) {
      result = send_pieces(ctx.clientConnection, text, length);
      if (result > 0) return result;
    } else if (ctx.clientConnection >= 0) {
      result = write_to_temporary(ctx, text, length);
      if (result > 0) return result;
    }
    if (attempt == 1) return result;
    client_reconnect(ctx);
    if (ctx.logFile < 0 && !ctx.replaying) return write_to_temporary(ctx, text, length);
  }
}

}  // namespace diaglog
