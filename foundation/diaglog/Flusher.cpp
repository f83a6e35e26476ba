// The flusher thread's loop: drains the thread buffers on every wake and, as
// log server, serves writers, viewers and rotation requests.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/diaglog/DiagnosticsContext.h"
#include "foundation/diaglog/Io.h"
#include "foundation/diaglog/LineFormat.h"
#include "foundation/diaglog/LogFile.h"
#include "foundation/diaglog/LogServer.h"

namespace diaglog {

namespace {

enum class Kind { wake, view, client, server, writer, viewer };

struct Watched {
  Kind kind;
  int fd;
};

bool make_wake_pipe(DiagnosticsContext& ctx) {
  int fds[2];
  // Non-blocking both ways: a logging call must never wait on a full pipe.
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  ctx.wakeRead.store(fds[0]);
  ctx.wakePending.store(false);
  ctx.wakeWrite.store(fds[1]);
  return true;
}

void close_wake_pipe(DiagnosticsContext& ctx) {
  const int w = ctx.wakeWrite.exchange(-1);
  if (w >= 0) ::close(w);
  const int r = ctx.wakeRead.exchange(-1);
  if (r >= 0) ::close(r);
}

bool fork_in_progress(DiagnosticsContext& ctx) { return ctx.forkInProgress.load() != 0; }

void drain(DiagnosticsContext& ctx) {
  if (!fork_in_progress(ctx)) flush_tls(ctx);
}

void serve_sync_requests(DiagnosticsContext& ctx) {
  uint64_t requested;
  {
    std::lock_guard guard(ctx.syncLock);
    requested = ctx.syncRequested;
    if (requested == ctx.syncCompleted) return;
  }
  drain(ctx);
  ctx.syncPending = false;
  sync_compressed_data(ctx, Z_SYNC_FLUSH);
  // Lines that could not be placed, or that can only wait in this process
  // because a folder of the log cannot be made, are no success.
  const bool failed = ctx.linesDropped || ctx.folderFault;
  ctx.linesDropped = false;
  std::lock_guard guard(ctx.syncLock);
  ctx.syncCompleted = requested;
  ctx.syncFailed = failed;
  ctx.syncDone.notify_all();
}

void drop_line(DiagnosticsContext& ctx, const char* text) {
  timeval now{};
  gettimeofday(&now, nullptr);
  char stamp[32];
  append_time(stamp, sizeof stamp, now);
  std::string line = std::string(stamp) + text + "\n";
  write_output(ctx, line.data(), line.size());
}

// A rotation request: end this file, rotate, start a fresh one.
void rotate_on_request(DiagnosticsContext& ctx) {
  sync_compressed_data(ctx, Z_FINISH);
  const std::string path = log_file_path(ctx);
  rotate_logfiles(path, settings_snapshot(ctx).fileCount);
  close_fd(ctx.logFile);
  ctx.syncPending = false;
  if (ctx.compressorReady && deflateReset(&ctx.compressor) == Z_OK) ctx.logFile = open_log(path);
  if (ctx.logFile < 0) {
    give_up_server(ctx);
    return;
  }
  write_log_header(ctx);
}

void accept_writer(DiagnosticsContext& ctx) {
  const int fd = ::accept4(ctx.serverSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  DiagnosticsWriterConnection writer;
  writer.descriptor = fd;
  ssize_t n = -1;
  if (get_random(writer.challenge, 32) == 32) {
    do {
      n = ::send(fd, writer.challenge, 32, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
  }
  if (n != 32) {
    ::close(fd);  // no challenge, no way to authenticate
    return;
  }
  ctx.writers.push_front(std::move(writer));
}

// Returns false when the writer is to be closed and forgotten. The output step
// may give up the server role and drop every writer, so after each output the
// record is touched only while the server generation is unchanged.
bool serve_authenticated(DiagnosticsContext& ctx, DiagnosticsWriterConnection& w) {
  const uint64_t generation = ctx.serverGeneration;
  char chunk[kPieceSize];
  for (;;) {
    const ssize_t n = read_retry(w.descriptor, chunk, sizeof chunk);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;  // the rest comes later
    if (n <= 0) {
      close_writer(ctx, w);
      sync_compressed_data(ctx, Z_SYNC_FLUSH);
      ctx.syncPending = false;
      return false;
    }
    // Only whole lines go on, so lines of different writers never interleave.
    const void* nl = memrchr(chunk, '\n', size_t(n));
    if (!nl) {
      w.partial.append(chunk, size_t(n));
      if (w.partial.size() > kLongestPartialLine) {
        std::string text = std::move(w.partial);
        w.partial.clear();
        text += '\n';
        write_output(ctx, text.data(), text.size());
        if (generation != ctx.serverGeneration) return false;
      }
      continue;
    }
    const size_t upto = size_t(static_cast<const char*>(nl) - chunk) + 1;
    std::string text = std::move(w.partial);
    text.append(chunk, upto);
    w.partial.assign(chunk + upto, size_t(n) - upto);
    write_output(ctx, text.data(), text.size());
    if (generation != ctx.serverGeneration) return false;
    if (upto == size_t(n)) return true;
  }
}

bool serve_unauthenticated(DiagnosticsContext& ctx, DiagnosticsWriterConnection& w) {
  uint8_t response[64];
  const ssize_t n = read_retry(w.descriptor, response, sizeof response);
  if (n == 64) {
    uint8_t expected[32];
    transform_secret(response, w.challenge, ctx.activeSecret, expected);
    if (std::memcmp(expected, response + 32, 32) == 0) {
      w.authenticated = true;
      return true;
    }
    transform_secret(response, w.challenge, get_flushsecret(ctx.activeSecret), expected);
    if (std::memcmp(expected, response + 32, 32) == 0) {
      close_fd(w.descriptor);
      rotate_on_request(ctx);
      return false;
    }
  }
  close_fd(w.descriptor);
  drop_line(ctx, "Dropping connection which failed to authenticate");
  return false;
}

void accept_viewer(DiagnosticsContext& ctx) {
  const int fd = ::accept4(ctx.viewSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  DiagnosticsViewer viewer;
  viewer.descriptor = fd;
  ctx.viewers.push_front(viewer);
}

// Returns false when the viewer is to be closed.
bool send_notice(DiagnosticsViewer& v) {
  if (v.missed > 0 && v.noticeLength == 0) {
    const int len = std::snprintf(v.notice, sizeof v.notice, "\nMissed %ld lines\n", long(v.missed));
    v.noticeLength = uint64_t(std::min<int>(len, sizeof v.notice - 1));
    v.noticeSent = 0;
    v.missed = 0;
  }
  while (v.noticeSent < v.noticeLength) {
    const ssize_t n = ::send(v.descriptor, v.notice + v.noticeSent, v.noticeLength - v.noticeSent,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;  // later
    if (n <= 0) return false;
    v.noticeSent += uint64_t(n);
  }
  v.noticeLength = v.noticeSent = 0;
  v.ready = true;
  return true;
}

// Keeps the listening sockets on the configured paths.
void follow_socket_paths(DiagnosticsContext& ctx, std::string& boundServer, std::string& boundView) {
  if (ctx.serverSocket < 0) return;
  const std::string server = server_socket_path(ctx);
  if (server != boundServer) {
    const int fd = open_server_socket(server);
    if (fd >= 0) {
      ::unlink(boundServer.c_str());
      ::close(ctx.serverSocket);
      ctx.serverSocket = fd;
      boundServer = server;
    }
  }
  const std::string view = view_socket_path(ctx);
  if (view != boundView) {
    if (ctx.viewSocket >= 0) {
      ::unlink(boundView.c_str());
      close_fd(ctx.viewSocket);
    }
    ctx.viewSocket = open_server_socket(view);
    boundView = view;
  }
}

// How long a stopping flusher waits for the server's challenge, so that the
// lines a short-lived client parked meanwhile still reach the log.
constexpr double kStopGrace = 5.0;

int wait_limit_ms(DiagnosticsContext& ctx, double& stopDeadline) {
  if (ctx.flusherState.load() == 2) {
    if (stopDeadline == 0 && ctx.logFile < 0 && ctx.clientConnection < 0 && ctx.temporaryLog >= 0) {
      client_reconnect(ctx);  // parked lines get one more chance before the process ends
    }
    if (ctx.clientConnection < 0 || ctx.clientAuthenticated || ctx.temporaryLog < 0) return 0;
    const double now = monotonic_now();
    if (stopDeadline == 0) stopDeadline = now + kStopGrace;
    return now >= stopDeadline ? 0 : int(std::ceil((stopDeadline - now) * 1000.0));
  }
  if (!ctx.syncPending) return -1;
  const double left = ctx.syncDeadline - monotonic_now();
  if (left <= 0) {
    ctx.syncPending = false;
    sync_compressed_data(ctx, Z_SYNC_FLUSH);
    return -1;
  }
  return int(std::ceil(left * 1000.0));
}

void signal_notice(int sig) {
  char text[128];
  const int len = std::snprintf(text, sizeof text, "Support log flush on %s\n", strsignal(sig));
  if (len > 0) write_all(STDERR_FILENO, text, size_t(std::min<int>(len, sizeof text - 1)));
}

}  // namespace

void* run_flusher(void* argument) {
  DiagnosticsContext& ctx = *static_cast<DiagnosticsContext*>(argument);
  mark_flusher_thread();
  ctx.writers.clear();
  // Read once per start, before the first line goes anywhere.
  const std::string installedSecret = installed_secret();
  ctx.activeSecret = settings_snapshot(ctx).secret.value_or(installedSecret);
  // The pipe comes first, so that a signal during the set-up is not lost.
  make_wake_pipe(ctx);
  if (ctx.pendingSignal.load() != 0) wake_flusher(ctx);
  if (ctx.logFile < 0 && ctx.clientConnection < 0) client_reconnect(ctx);
  std::string boundServer = ctx.serverSocket >= 0 ? server_socket_path(ctx) : "";
  std::string boundView = ctx.viewSocket >= 0 ? view_socket_path(ctx) : "";
  drain(ctx);
  serve_sync_requests(ctx);

  std::vector<pollfd> fds;
  std::vector<Watched> what;
  bool signalNoticed = false;
  double stopDeadline = 0;
  for (;;) {
    ctx.activeSecret = settings_snapshot(ctx).secret.value_or(installedSecret);
    follow_socket_paths(ctx, boundServer, boundView);
    if (ctx.serverSocket < 0) boundServer.clear();
    fds.clear();
    what.clear();
    auto watch = [&](Kind kind, int fd, short events) {
      fds.push_back(pollfd{fd, events, 0});
      what.push_back(Watched{kind, fd});
    };
    const bool forking = fork_in_progress(ctx);
    if (ctx.wakeRead.load() >= 0) watch(Kind::wake, ctx.wakeRead.load(), POLLIN);
    if (ctx.serverSocket >= 0 && !forking) {
      watch(Kind::server, ctx.serverSocket, POLLIN);
      for (auto& w : ctx.writers) watch(Kind::writer, w.descriptor, POLLIN);
    }
    if (ctx.viewSocket >= 0 && !forking) {
      watch(Kind::view, ctx.viewSocket, POLLIN);
      for (auto& v : ctx.viewers) watch(Kind::viewer, v.descriptor, short(POLLIN | (v.ready ? 0 : POLLOUT)));
    }
    if (ctx.clientConnection >= 0) watch(Kind::client, ctx.clientConnection, POLLIN);

    const int limit = wait_limit_ms(ctx, stopDeadline);
    const int ready = ::poll(fds.data(), fds.size(), limit);
    if (ready == 0) {
      if (ctx.flusherState.load() == 2) break;
      serve_sync_requests(ctx);
      continue;
    }
    if (ready < 0) continue;

    // poll names each invalid descriptor (POLLNVAL), so only that one is dropped.
    auto revents = [&](Kind kind, int fd) -> short {
      for (size_t i = 0; i < fds.size(); ++i) {
        if (what[i].kind == kind && what[i].fd == fd) return fds[i].revents;
      }
      return 0;
    };
    constexpr short kReadable = POLLIN | POLLHUP | POLLERR;

    if (ctx.viewSocket >= 0 && !forking && (revents(Kind::view, ctx.viewSocket) & POLLIN)) accept_viewer(ctx);

    if (const int wakeFd = ctx.wakeRead.load(); wakeFd >= 0) {
      const short ev = revents(Kind::wake, wakeFd);
      if (ev & (kReadable | POLLNVAL)) {
        char bytes[1024];
        const ssize_t n = (ev & POLLNVAL) ? -1 : read_retry(wakeFd, bytes, sizeof bytes);
        // Cleared after the bytes are read and before the drain: a line
        // published after this point writes a new wake byte.
        ctx.wakePending.store(false);
        if (n < 0 && errno != EAGAIN) {
          close_wake_pipe(ctx);
          make_wake_pipe(ctx);
        }
        if (const int sig = ctx.pendingSignal.load(); sig != 0 && !signalNoticed) {
          int running = 1;
          ctx.flusherState.compare_exchange_strong(running, 2);
          signal_notice(sig);
          signalNoticed = true;
        }
        drain(ctx);
      }
    }

    if (ctx.clientConnection >= 0) {
      const short ev = revents(Kind::client, ctx.clientConnection);
      if (ev & POLLNVAL) {
        ctx.clientConnection = -1;
        ctx.clientAuthenticated = false;
      } else if (ev & kReadable) {
        // The server's challenge, or its end (which no answer survives).
        ctx.clientAuthenticated = true;
        if (!process_challenge(ctx.clientConnection, ctx.activeSecret)) {
          ctx.clientAuthenticated = false;
          close_fd(ctx.clientConnection);
        } else if (ctx.temporaryLog >= 0) {
          replay_temporary(ctx);
        }
      }
    }

    if (ctx.serverSocket >= 0 && !forking) {
      const short ev = revents(Kind::server, ctx.serverSocket);
      if (ev & POLLIN) accept_writer(ctx);
    }

    if (!forking) {
      for (auto it = ctx.writers.begin(); it != ctx.writers.end(); ++it) {
        const short ev = revents(Kind::writer, it->descriptor);
        if (!(ev & (kReadable | POLLNVAL))) continue;
        bool keep = false;
        const uint64_t generation = ctx.serverGeneration;
        if (ev & POLLNVAL) {
          it->descriptor = -1;
        } else {
          keep = it->authenticated ? serve_authenticated(ctx, *it) : serve_unauthenticated(ctx, *it);
        }
        if (generation != ctx.serverGeneration) break;  // the server role was given up meanwhile
        if (keep) {
          // Served writers go to the back so none starves the others.
          ctx.writers.splice(ctx.writers.end(), ctx.writers, it);
        } else {
          close_fd(it->descriptor);
          ctx.writers.erase(it);
        }
        break;
      }
    }

    if (!forking) {
      for (auto it = ctx.viewers.begin(); it != ctx.viewers.end(); ++it) {
        if (it->ready) continue;
        const short ev = revents(Kind::viewer, it->descriptor);
        if (!(ev & (POLLOUT | POLLNVAL | POLLERR))) continue;
        if ((ev & POLLNVAL) || !send_notice(*it)) {
          if (!(ev & POLLNVAL)) close_fd(it->descriptor);
          ctx.viewers.erase(it);
        }
        break;
      }
      for (auto it = ctx.viewers.begin(); it != ctx.viewers.end(); ++it) {
        const short ev = revents(Kind::viewer, it->descriptor);
        if (!(ev & (kReadable | POLLNVAL))) continue;
        char discard[1024];
        const ssize_t n = (ev & POLLNVAL) ? 0 : read_retry(it->descriptor, discard, sizeof discard);
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
          if (!(ev & POLLNVAL)) close_fd(it->descriptor);
          ctx.viewers.erase(it);
        }
        break;
      }
    }
    serve_sync_requests(ctx);
  }

  // Leaving: a last drain, then everything is finished and closed.
  if (const int sig = ctx.pendingSignal.load(); sig != 0 && !signalNoticed) {
    signal_notice(sig);
    signalNoticed = true;
  }
  drain(ctx);
  std::list<DiagnosticsWriterConnection> writers;
  writers.swap(ctx.writers);
  for (auto& w : writers) close_writer(ctx, w);
  close_wake_pipe(ctx);
  sync_compressed_data(ctx, Z_FINISH);
  end_compressor(ctx);
  ctx.syncPending = false;
  if (ctx.serverSocket >= 0) {
    if (!boundServer.empty()) ::unlink(boundServer.c_str());
    if (!boundView.empty()) ::unlink(boundView.c_str());
    close_fd(ctx.serverSocket);
  }
  close_fd(ctx.viewSocket);
  close_fd(ctx.clientConnection);
  ctx.clientAuthenticated = false;
  close_fd(ctx.logFile);
  for (auto& v : ctx.viewers) close_fd(v.descriptor);
  ctx.viewers.clear();
  {
    std::lock_guard guard(ctx.syncLock);
    ctx.syncCompleted = ctx.syncRequested;
    ctx.syncDone.notify_all();
  }
  ctx.role.store(-1);
  ctx.flusherState.store(0);
  const int sig = ctx.pendingSignal.exchange(0);
  if (sig != 0) {
    if (!signalNoticed) signal_notice(sig);
    // End the process as the signal demands.
    ::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
  }
  return nullptr;
}

}  // namespace diaglog
