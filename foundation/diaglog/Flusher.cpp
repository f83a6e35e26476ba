// The flusher thread's loop: drains the thread buffers on every wake and, as
// log server, serves writers, viewers and rotation requests.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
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
#include "platform/ipc/UserAccounts.h"

namespace diaglog {

namespace {

// A writer must answer its challenge this soon, as a frame of the settings
// sockets must be complete.
constexpr double kAnswerTimeout = 10.0;

enum class Kind { wake, view, client, clientRoom, server, writer, viewer };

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

// A drain that leaves no line behind one that is being published: a thread
// between taking its sequence and publishing is a moment away from it. Used
// where lines logged before a request must have left (a sync); at a stop,
// or when the moment stretches, what is published goes as it is.
void drain_completely(DiagnosticsContext& ctx, bool stopping) {
  if (fork_in_progress(ctx)) return;
  const double giveUp = monotonic_now() + 0.1;
  while (flush_tls(ctx, stopping)) {
    if (monotonic_now() >= giveUp) {
      flush_tls(ctx, true);
      return;
    }
    sched_yield();
  }
}

// The ticket of the latest synchronisation request, 0 when all are answered.
uint64_t unanswered_sync_request(DiagnosticsContext& ctx) {
  platform::MutexLock guard(ctx.syncLock);
  return ctx.syncRequested == ctx.syncCompleted ? 0 : ctx.syncRequested;
}

void answer_sync_requests(DiagnosticsContext& ctx, uint64_t requested) {
  ctx.syncPending = false;
  sync_compressed_data(ctx, Z_SYNC_FLUSH);
  // Lines that could not be placed, or that can only wait in this process
  // because a folder of the log cannot be made, are no success.
  const bool failed = ctx.linesDropped || ctx.folderFault;
  ctx.linesDropped = false;
  platform::MutexLock guard(ctx.syncLock);
  ctx.syncCompleted = requested;
  ctx.syncFailed = failed;
  ctx.syncDone.notifyAll();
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
  ctx.sizeCheckedFile = -1;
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
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0) writer.uid = peer.uid;
  // The socket is open to every user: none but root holds more than its
  // share of this process's descriptors.
  if (writer.uid != 0) {
    const auto held = std::count_if(ctx.writers.begin(), ctx.writers.end(),
                                    [&](const DiagnosticsWriterConnection& w) { return w.uid == writer.uid; });
    if (size_t(held) >= platform::ipc::UserAccounts::connectionsPerUser()) {
      ::close(fd);
      return;
    }
  }
  writer.answerDeadline = monotonic_now() + kAnswerTimeout;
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
  // The pieces of a round are read in one system call, each into its own
  // 512-byte part of the writer's text, and handed on together: a call per
  // piece cost a fifth of the server's time, a round per piece a wait, a
  // round's set-up and an output step for every 512 bytes.
  const size_t had = w.partial.size();
  w.partial.resize(had + kPiecesPerCall * kPieceSize);
  iovec pieces[kPiecesPerCall];
  for (size_t i = 0; i < kPiecesPerCall; ++i) {
    pieces[i].iov_base = w.partial.data() + had + i * kPieceSize;
    pieces[i].iov_len = kPieceSize;
  }
  ssize_t n;
  do {
    n = ::readv(w.descriptor, pieces, int(kPiecesPerCall));
  } while (n < 0 && errno == EINTR);
  w.partial.resize(had + size_t(std::max<ssize_t>(n, 0)));
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;  // the rest comes later
  const bool ended = n <= 0;
  if (ended) {
    close_writer(ctx, w);  // hands on what came, the unfinished line closed
    sync_compressed_data(ctx, Z_SYNC_FLUSH);
    ctx.syncPending = false;
    return false;
  }
  // Only whole lines go on, so lines of different writers never interleave.
  const void* nl = memrchr(w.partial.data(), '\n', w.partial.size());
  if (!nl) {
    if (w.partial.size() <= kLongestPartialLine) return true;
    // A line too long to wait for goes on cut.
    w.partial += '\n';
    nl = w.partial.data() + w.partial.size() - 1;
  }
  const size_t upto = size_t(static_cast<const char*>(nl) - w.partial.data()) + 1;
  // Taken off the record first: the output step may drop every writer.
  std::string text;
  text.swap(w.partial);
  write_output(ctx, text.data(), upto);
  if (generation != ctx.serverGeneration) return false;
  text.erase(0, upto);
  w.partial.swap(text);
  return true;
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

constexpr short kReadable = POLLIN | POLLHUP | POLLERR;

void signal_notice(int sig) {
  char text[128];
  const int len = std::snprintf(text, sizeof text, "Support log flush on %s\n", strsignal(sig));
  if (len > 0) write_all(STDERR_FILENO, text, size_t(std::min<int>(len, sizeof text - 1)));
}

// One run of the flusher thread: set-up, a round per wait, and the end. Each
// round watches the wake pipe and the connections, then serves what is
// ready in a fixed order, at most one writer and one viewer per round.
class FlusherLoop {
 public:
  explicit FlusherLoop(DiagnosticsContext& ctx) : ctx_(ctx) {}

  void run() {
    start();
    for (;;) {
      prepareRound();
      int limit = waitLimitMs();
      linesWaiting_ = linesLeftBeforeWait();
      if (linesWaiting_ && serverBehind()) {
        // Still counted as awake: the room, not a line, wakes this wait.
        linesWaiting_ = false;
        watch(Kind::clientRoom, ctx_.clientConnection, POLLOUT);
      }
      if (linesWaiting_) limit = 0;
      const int ready = ::poll(fds_.data(), fds_.size(), limit);
      if (ready == 0 && !linesWaiting_) {
        if (ctx_.flusherState.load() == FlusherState::stopping) break;
        closeSilentWriters();
        serveSyncRequests();
        continue;
      }
      if (ready < 0) continue;
      serveRound();
      serveSyncRequests();
    }
    finish();
  }

 private:
  bool forking() const { return fork_in_progress(ctx_); }
  bool stopping() const { return ctx_.flusherState.load() == FlusherState::stopping; }

  void start() {
    ctx_.writers.clear();
    // Read once per start, before the first line goes anywhere.
    installedSecret_ = installed_secret();
    ctx_.activeSecret = settings_snapshot(ctx_).secret.value_or(installedSecret_);
    // The pipe comes first, so that a signal during the set-up is not lost.
    make_wake_pipe(ctx_);
    if (ctx_.pendingSignal.load() != 0) wake_flusher(ctx_);
    if (ctx_.logFile < 0 && ctx_.clientConnection < 0) client_reconnect(ctx_);
    boundServer_ = ctx_.serverSocket >= 0 ? server_socket_path(ctx_) : "";
    boundView_ = ctx_.viewSocket >= 0 ? view_socket_path(ctx_) : "";
    drain(ctx_);
    serveSyncRequests();
  }

  // A synchronisation is answered once this process's lines have left it:
  // drained, and lines parked meanwhile handed to the server.
  void serveSyncRequests() {
    const uint64_t requested = unanswered_sync_request(ctx_);
    if (requested == 0) return;
    drain_completely(ctx_, false);
    if (awaitingHandOver()) return;
    handOverDeadline_ = 0;
    answer_sync_requests(ctx_, requested);
  }

  // Parked lines and a server that may take them: without a connection, one
  // more try to reach a server (or become it); with one whose challenge has
  // not come yet, the answer waits for it, at most the stop's grace. Answered
  // earlier, a caller that ends its process at once (or whose server does)
  // would lose them.
  bool awaitingHandOver() {
    if (stopping() || ctx_.temporaryLog < 0 || ctx_.logFile >= 0) return false;
    const double now = monotonic_now();
    if (handOverDeadline_ == 0) {
      handOverDeadline_ = now + kStopGrace;
      if (ctx_.clientConnection < 0) client_reconnect(ctx_);
      if (ctx_.temporaryLog < 0 || ctx_.logFile >= 0) return false;
    }
    return ctx_.clientConnection >= 0 && !ctx_.clientAuthenticated && now < handOverDeadline_;
  }

  // Picks up changed settings and lists what this round waits for.
  void prepareRound() {
    ctx_.activeSecret = settings_snapshot(ctx_).secret.value_or(installedSecret_);
    follow_socket_paths(ctx_, boundServer_, boundView_);
    if (ctx_.serverSocket < 0) boundServer_.clear();
    fds_.clear();
    what_.clear();
    forkingThisRound_ = forking();
    if (ctx_.wakeRead.load() >= 0) watch(Kind::wake, ctx_.wakeRead.load(), POLLIN);
    if (ctx_.serverSocket >= 0 && !forkingThisRound_) {
      watch(Kind::server, ctx_.serverSocket, POLLIN);
      for (auto& w : ctx_.writers) watch(Kind::writer, w.descriptor, POLLIN);
    }
    if (ctx_.viewSocket >= 0 && !forkingThisRound_) {
      watch(Kind::view, ctx_.viewSocket, POLLIN);
      for (auto& v : ctx_.viewers) watch(Kind::viewer, v.descriptor, short(POLLIN | (v.ready ? 0 : POLLOUT)));
    }
    if (ctx_.clientConnection >= 0) watch(Kind::client, ctx_.clientConnection, POLLIN);
  }

  void watch(Kind kind, int fd, short events) {
    fds_.push_back(pollfd{fd, events, 0});
    what_.push_back(Watched{kind, fd});
  }

  // poll names each invalid descriptor (POLLNVAL), so only that one is dropped.
  short revents(Kind kind, int fd) const {
    for (size_t i = 0; i < fds_.size(); ++i) {
      if (what_[i].kind == kind && what_[i].fd == fd) return fds_[i].revents;
    }
    return 0;
  }

  // Milliseconds the wait may take: none while stopping (except the grace
  // for a parked client's challenge), the time to a pending synchronisation,
  // or no limit.
  int waitLimitMs() {
    if (stopping()) {
      if (stopDeadline_ == 0 && ctx_.logFile < 0 && ctx_.clientConnection < 0 && ctx_.temporaryLog >= 0) {
        client_reconnect(ctx_);  // parked lines get one more chance before the process ends
      }
      if (ctx_.clientConnection < 0 || ctx_.clientAuthenticated || ctx_.temporaryLog < 0) return 0;
      const double now = monotonic_now();
      if (stopDeadline_ == 0) stopDeadline_ = now + kStopGrace;
      return now >= stopDeadline_ ? 0 : int(std::ceil((stopDeadline_ - now) * 1000.0));
    }
    const double now = monotonic_now();
    auto earliest = [](int a, int b) { return a < 0 ? b : b < 0 ? a : std::min(a, b); };
    const int handOver =
        earliest(handOverDeadline_ == 0 ? -1 : millisecondsUntil(handOverDeadline_, now), silentWriterLimitMs());
    if (!ctx_.syncPending) return handOver;
    if (ctx_.syncDeadline <= now) {
      ctx_.syncPending = false;
      sync_compressed_data(ctx_, Z_SYNC_FLUSH);
      return handOver;
    }
    return earliest(handOver, millisecondsUntil(ctx_.syncDeadline, now));
  }

  static int millisecondsUntil(double deadline, double now) {
    return deadline <= now ? 0 : int(std::ceil((deadline - now) * 1000.0));
  }

  // Writers that have not answered their challenge in time only hold a descriptor.
  void closeSilentWriters() {
    const double now = monotonic_now();
    for (auto it = ctx_.writers.begin(); it != ctx_.writers.end();) {
      if (it->authenticated || it->answerDeadline > now) {
        ++it;
        continue;
      }
      close_fd(it->descriptor);
      it = ctx_.writers.erase(it);
    }
  }

  // Milliseconds to the first writer's answer deadline, or -1.
  int silentWriterLimitMs() const {
    double first = 0;
    for (const auto& w : ctx_.writers) {
      if (!w.authenticated && (first == 0 || w.answerDeadline < first)) first = w.answerDeadline;
    }
    return first == 0 ? -1 : millisecondsUntil(first, monotonic_now());
  }

  void serveRound() {
    closeSilentWriters();
    if (ctx_.viewSocket >= 0 && !forkingThisRound_ && (revents(Kind::view, ctx_.viewSocket) & POLLIN))
      accept_viewer(ctx_);
    serveWakePipe();
    serveClientConnection();
    if (ctx_.serverSocket >= 0 && !forkingThisRound_ && (revents(Kind::server, ctx_.serverSocket) & POLLIN))
      accept_writer(ctx_);
    if (forkingThisRound_) return;
    serveOneWriter();
    serveOneViewerNotice();
    discardOneViewersInput();
  }

  // Before a wait: the flusher stops counting as awake, then looks at the
  // buffers once more. A line published before that look is drained in the
  // next round without a wake byte; one published after it finds the flag
  // clear and writes one. So a busy flusher costs the logging threads no
  // system call, while no line waits for a later wake.
  bool linesLeftBeforeWait() {
    ctx_.wakePending.store(false);
    if (forking() || !has_published_lines(ctx_)) return false;  // after a fork, its end wakes
    ctx_.wakePending.store(true);
    return true;
  }

  // A client's lines wait while the server has half a socket buffer of them
  // unread. Sent then, they would go a few at a time as they come, each a
  // buffer of its own at the server, whose reading then costs it ten times
  // as much per byte (the server reads one writer per round and is the one
  // behind); once there is room they go together. A server that keeps up
  // never sees this wait, and a sync, a stop or a fork does not take it.
  bool serverBehind() const {
    if (ctx_.role.load() != DiagnosticsRole::client || !ctx_.clientAuthenticated || ctx_.clientConnection < 0 ||
        stopping() || unanswered_sync_request(ctx_) != 0)
      return false;
    pollfd room{ctx_.clientConnection, POLLOUT, 0};
    return ::poll(&room, 1, 0) == 0;
  }

  // Wake bytes, a recorded signal, and the drain they ask for (or that lines
  // left at the last look ask for).
  void serveWakePipe() {
    const int wakeFd = ctx_.wakeRead.load();
    const short ev = wakeFd >= 0 ? revents(Kind::wake, wakeFd) : 0;
    const bool woken = ev & (kReadable | POLLNVAL);
    if (!woken && !linesWaiting_) return;
    if (woken) {
      char bytes[1024];
      const ssize_t n = (ev & POLLNVAL) ? -1 : read_retry(wakeFd, bytes, sizeof bytes);
      ctx_.wakePending.store(true);  // awake until the next wait
      if (n < 0 && errno != EAGAIN) {
        close_wake_pipe(ctx_);
        make_wake_pipe(ctx_);
      }
    }
    if (const int sig = ctx_.pendingSignal.load(); sig != 0 && !signalNoticed_) {
      FlusherState running = FlusherState::running;
      ctx_.flusherState.compare_exchange_strong(running, FlusherState::stopping);
      signal_notice(sig);
      signalNoticed_ = true;
    }
    drain(ctx_);
  }

  // The server's challenge, or its end (which no answer survives).
  void serveClientConnection() {
    if (ctx_.clientConnection < 0) return;
    const short ev = revents(Kind::client, ctx_.clientConnection);
    if (ev & POLLNVAL) {
      ctx_.clientConnection = -1;
      ctx_.clientAuthenticated = false;
    } else if (ev & kReadable) {
      ctx_.clientAuthenticated = true;
      if (!process_challenge(ctx_.clientConnection, ctx_.activeSecret)) {
        ctx_.clientAuthenticated = false;
        close_fd(ctx_.clientConnection);
      } else if (ctx_.temporaryLog >= 0) {
        replay_temporary(ctx_);
      }
    }
  }

  // The first readable writer, and only that one.
  void serveOneWriter() {
    for (auto it = ctx_.writers.begin(); it != ctx_.writers.end(); ++it) {
      const short ev = revents(Kind::writer, it->descriptor);
      if (!(ev & (kReadable | POLLNVAL))) continue;
      bool keep = false;
      const uint64_t generation = ctx_.serverGeneration;
      if (ev & POLLNVAL) {
        it->descriptor = -1;
      } else {
        keep = it->authenticated ? serve_authenticated(ctx_, *it) : serve_unauthenticated(ctx_, *it);
      }
      if (generation != ctx_.serverGeneration) return;  // the server role was given up meanwhile
      if (keep) {
        // Served writers go to the back so none starves the others.
        ctx_.writers.splice(ctx_.writers.end(), ctx_.writers, it);
      } else {
        close_fd(it->descriptor);
        ctx_.writers.erase(it);
      }
      return;
    }
  }

  // The first writable viewer that missed lines gets its notice.
  void serveOneViewerNotice() {
    for (auto it = ctx_.viewers.begin(); it != ctx_.viewers.end(); ++it) {
      if (it->ready) continue;
      const short ev = revents(Kind::viewer, it->descriptor);
      if (!(ev & (POLLOUT | POLLNVAL | POLLERR))) continue;
      if ((ev & POLLNVAL) || !send_notice(*it)) {
        if (!(ev & POLLNVAL)) close_fd(it->descriptor);
        ctx_.viewers.erase(it);
      }
      return;
    }
  }

  // What the first readable viewer sent is read and discarded.
  void discardOneViewersInput() {
    for (auto it = ctx_.viewers.begin(); it != ctx_.viewers.end(); ++it) {
      const short ev = revents(Kind::viewer, it->descriptor);
      if (!(ev & (kReadable | POLLNVAL))) continue;
      char discard[1024];
      const ssize_t n = (ev & POLLNVAL) ? 0 : read_retry(it->descriptor, discard, sizeof discard);
      if (n == 0 || (n < 0 && errno != EAGAIN)) {
        if (!(ev & POLLNVAL)) close_fd(it->descriptor);
        ctx_.viewers.erase(it);
      }
      return;
    }
  }

  // Leaving: a last drain, then everything is finished and closed; a
  // recorded signal ends the process as it demands.
  void finish() {
    if (const int sig = ctx_.pendingSignal.load(); sig != 0 && !signalNoticed_) {
      signal_notice(sig);
      signalNoticed_ = true;
    }
    drain_completely(ctx_, true);
    closeEverything();
    answerWaitingSyncs();
    ctx_.role.store(DiagnosticsRole::none);
    ctx_.flusherState.store(FlusherState::none);
    reraisePendingSignal();
  }

  void closeEverything() {
    std::list<DiagnosticsWriterConnection> writers;
    writers.swap(ctx_.writers);
    for (auto& w : writers) close_writer(ctx_, w);
    close_wake_pipe(ctx_);
    sync_compressed_data(ctx_, Z_FINISH);
    end_compressor(ctx_);
    ctx_.syncPending = false;
    if (ctx_.serverSocket >= 0) {
      if (!boundServer_.empty()) ::unlink(boundServer_.c_str());
      if (!boundView_.empty()) ::unlink(boundView_.c_str());
      close_fd(ctx_.serverSocket);
    }
    close_fd(ctx_.viewSocket);
    close_fd(ctx_.clientConnection);
    ctx_.clientAuthenticated = false;
    close_fd(ctx_.logFile);
    for (auto& v : ctx_.viewers) close_fd(v.descriptor);
    ctx_.viewers.clear();
  }

  void answerWaitingSyncs() {
    platform::MutexLock guard(ctx_.syncLock);
    ctx_.syncCompleted = ctx_.syncRequested;
    ctx_.syncDone.notifyAll();
  }

  void reraisePendingSignal() {
    const int sig = ctx_.pendingSignal.exchange(0);
    if (sig == 0) return;
    if (!signalNoticed_) signal_notice(sig);
    // End the process as the signal demands.
    ::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
  }

  DiagnosticsContext& ctx_;
  std::string installedSecret_;
  std::string boundServer_, boundView_;
  std::vector<pollfd> fds_;
  std::vector<Watched> what_;
  bool forkingThisRound_ = false;
  bool linesWaiting_ = false;  // lines were published when the last wait began
  bool signalNoticed_ = false;
  double stopDeadline_ = 0;
  double handOverDeadline_ = 0;  // while a synchronisation waits for parked lines to leave
};

}  // namespace

void* run_flusher(void* argument) {
  mark_flusher_thread();
  FlusherLoop(*static_cast<DiagnosticsContext*>(argument)).run();
  return nullptr;
}

}  // namespace diaglog
