#include "foundation/diaglog/LogServer.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "foundation/diaglog/Io.h"
#include "foundation/diaglog/LogFile.h"
#include "foundation/logger/Logger.h"

namespace diaglog {

namespace {

// Sends in pieces of at most 512 bytes, each ending on a newline when it can.
ssize_t send_pieces(int fd, const char* text, size_t length) {
  size_t sent = 0;
  while (sent < length) {
    size_t piece = std::min(kPieceSize, length - sent);
    if (piece == kPieceSize) {
      const void* nl = memrchr(text + sent, '\n', piece);
      if (nl) piece = size_t(static_cast<const char*>(nl) - (text + sent)) + 1;
    }
    size_t done = 0;
    while (done < piece) {
      const ssize_t n = ::send(fd, text + sent + done, piece - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return sent + done > 0 ? ssize_t(sent + done) : -1;
      done += size_t(n);
    }
    sent += piece;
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
  char chunk[kPieceSize];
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
    const ssize_t n = read_retry(fd, chunk + carried, sizeof chunk - carried);
    if (n <= 0) break;
    const size_t filled = carried + size_t(n);
    const void* nl = memrchr(chunk, '\n', filled);
    if (!nl) {
      hand_on(chunk, filled);  // no newline at all: the chunk goes whole
      carried = 0;
      continue;
    }
    const size_t upto = size_t(static_cast<const char*>(nl) - chunk) + 1;
    hand_on(chunk, upto);
    carried = filled - upto;
    std::memmove(chunk, chunk + upto, carried);
  }
  if (carried > 0) hand_on(chunk, carried);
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
