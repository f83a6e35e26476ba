// The writing side: per-thread buffers filled without a lock, the flusher's
// start and stop, signals and forks.

#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "foundation/diaglog/Diagnostics.h"
#include "foundation/diaglog/DiagnosticsContext.h"
#include "foundation/diaglog/LineFormat.h"
#include "foundation/diaglog/LocalClock.h"

namespace diaglog {

namespace {

// Set while quarix_diagnostics_final or exit tears the flusher down, so that a
// line logged meanwhile does not start a new one.
std::atomic<int> g_stopping{0};
std::atomic<bool> g_exiting{false};
std::once_flag g_registerOnce;
platform::Mutex g_finalLock;  // serialises starting the flusher with stopping it
bool g_contextUsable = false;
thread_local bool t_isFlusher = false;

void tls_destroy(void* value);

// The flush notices, formatted before any signal can arrive: a handler may
// neither format nor ask for the signal's name.
struct SignalNotice {
  char text[96] = {};
  size_t length = 0;
};
SignalNotice g_interruptNotice, g_terminateNotice;

void prepare_notice(SignalNotice& notice, int sig) {
  const int len = std::snprintf(notice.text, sizeof notice.text, "Support log flush on %s\n", strsignal(sig));
  notice.length = len > 0 ? std::min(size_t(len), sizeof notice.text - 1) : 0;
}

void exitOnSignal(int sig) {
  const int savedErrno = errno;
  DiagnosticsContext& ctx = context();
  // The flusher prints the notice, drains and re-raises: nothing here may lock
  // or allocate. Whoever takes the recorded signal back raises it, so a flusher
  // ending at this very moment cannot swallow it.
  ctx.pendingSignal.store(sig);
  if (ctx.flusherState.load() != FlusherState::none) {
    const int fd = ctx.wakeWrite.load();
    const char byte = 0;
    if (fd >= 0) {
      while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
      }
    }
  } else if (ctx.pendingSignal.exchange(0) != 0) {
    // No flusher runs, so there is no drain to wait for: print the notice and
    // end as the signal demands.
    const SignalNotice& notice = sig == SIGINT ? g_interruptNotice : g_terminateNotice;
    if (notice.length > 0) (void)!::write(STDERR_FILENO, notice.text, notice.length);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
  }
  errno = savedErrno;
}

// Changes a signal only while it has its default action, so a handler that
// the process installed before its first line stays in force.
void handle_signal(int sig, void (*handler)(int)) {
  struct sigaction current {};
  if (::sigaction(sig, nullptr, &current) != 0) return;
  if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(sig, &action, nullptr);
  }
}

void final_at_exit() {
  g_exiting.store(true);
  quarix_diagnostics_final();
}

// The context's lock is held from the preparation of a fork until its
// completion, across the two handlers, which the analysis cannot follow.
void prefork() QX_NO_THREAD_SAFETY_ANALYSIS {
  DiagnosticsContext& ctx = context();
  ctx.forkInProgress.fetch_add(1);
  wake_flusher(ctx, false);
  ctx.lock.lock();
  hold_clock_for_fork();  // no thread of ours is inside the C library's time conversion
}

void postforkparent() QX_NO_THREAD_SAFETY_ANALYSIS {
  DiagnosticsContext& ctx = context();
  release_clock_after_fork();
  ctx.lock.unlock();
  ctx.forkInProgress.fetch_sub(1);
  wake_flusher(ctx, false);  // a fork is no reason to start logging
}

// The child starts without the parent's flusher, connections or unsent lines.
// It is the only thread of the child, so nothing else holds the locks.
void postforkchild() QX_NO_THREAD_SAFETY_ANALYSIS {
  DiagnosticsContext& ctx = context();
  auto* mine = static_cast<DiagnosticsThreadBuffer*>(pthread_getspecific(ctx.threadKey));
  for (auto it = ctx.threadBuffers.begin(); it != ctx.threadBuffers.end();) {
    if (it->get() == mine) {
      for (auto& slot : mine->slots) {
        slot.published.store(0);
        slot.sent = slot.seen = 0;
      }
      mine->streamText.clear();
      ++it;
    } else {
      it = ctx.threadBuffers.erase(it);  // its thread does not exist in the child
    }
  }
  for (auto& w : ctx.writers) close_fd(w.descriptor);
  ctx.writers.clear();
  for (auto& v : ctx.viewers) close_fd(v.descriptor);
  ctx.viewers.clear();
  close_fd(ctx.logFile);
  close_fd(ctx.clientConnection);
  close_fd(ctx.serverSocket);
  close_fd(ctx.viewSocket);
  close_fd(ctx.temporaryLog);
  ctx.sizeCheckedFile = -1;
  int r = ctx.wakeRead.exchange(-1);
  if (r >= 0) ::close(r);
  int w = ctx.wakeWrite.exchange(-1);
  if (w >= 0) ::close(w);
  ctx.wakePending.store(false);
  if (ctx.compressorReady) deflateEnd(&ctx.compressor);
  ctx.compressorReady = false;
  ctx.clientAuthenticated = false;
  ctx.replaying = false;
  ctx.syncPending = false;
  ctx.flusherState.store(FlusherState::none);
  ctx.flusherJoinable = false;
  ctx.role.store(DiagnosticsRole::none);
  ctx.pendingSignal.store(0);
  // Sequences that parent threads took are not the child's to wait for.
  ctx.emittedUpTo = ctx.nextSequence.load();
  // Other parent threads may have held these at the fork.
  new (&ctx.configLock) platform::Mutex();
  new (&ctx.syncLock) platform::Mutex();
  new (&ctx.syncDone) platform::CondVar();
  ctx.settings = DiagnosticsSettings{};
  ctx.syncRequested = ctx.syncCompleted = 0;
  ctx.syncFailed = ctx.linesDropped = ctx.folderFault = ctx.folderFaultReported = false;
  // A parent thread may have been stopping the flusher at the fork: the child
  // has no such thread, and must be free to start its own flusher.
  g_stopping.store(0);
  new (&g_finalLock) platform::Mutex();
  release_clock_after_fork();
  ctx.lock.unlock();
  ctx.forkInProgress.store(0);
}

// Sleeps while `word` still holds `expected`, for at most `limit`.
void futex_wait(std::atomic<int32_t>& word, int32_t expected, std::chrono::milliseconds limit) {
  const timespec timeout{time_t(limit.count() / 1000), long(limit.count() % 1000) * 1000000L};
  ::syscall(SYS_futex, reinterpret_cast<int32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, &timeout, nullptr, 0);
}

// Waits until the flusher has drained one of this thread's buffers, asleep
// on the buffer's count: the flusher wakes its waiters once the count is
// back to 0, so a full buffer costs no processor time meanwhile (yielding
// instead kept the writer's core busy while the flusher compressed). The
// sleep is bounded, so that a flusher that ends meanwhile is noticed.
void wait_for_drain(DiagnosticsContext& ctx, DiagnosticsBufferSlot& slot) {
  if (t_isFlusher) return;  // the flusher cannot wait for itself
  slot.waiters.fetch_add(1);
  for (int32_t published; (published = slot.published.load()) != 0;) {
    wake_flusher_for_line(ctx);
    // No flusher and none could be started (at exit, or it failed to start):
    // the caller drops its line rather than wait for ever.
    if (ctx.flusherState.load() == FlusherState::none && ctx.forkInProgress.load() == 0 &&
        g_stopping.load() == 0)
      break;
    futex_wait(slot.published, published, std::chrono::milliseconds(50));
  }
  slot.waiters.fetch_sub(1);
}

void tls_destroy(void* value) {
  auto* rec = static_cast<DiagnosticsThreadBuffer*>(value);
  DiagnosticsContext& ctx = context();
  if (rec->streamRelease && rec->streamObject) rec->streamRelease(rec->streamObject);
  rec->streamRelease = nullptr;
  rec->streamObject = nullptr;
  for (auto& slot : rec->slots) {
    if (slot.published.load() != 0) wait_for_drain(ctx, slot);
  }
  {
    platform::MutexLock guard(ctx.lock);
    auto it = std::find_if(ctx.threadBuffers.begin(), ctx.threadBuffers.end(),
                           [rec](const auto& p) { return p.get() == rec; });
    if (it != ctx.threadBuffers.end()) ctx.threadBuffers.erase(it);
  }
  if (ctx.flusherState.load() == FlusherState::running) wake_flusher(ctx);
}

// Installs a new buffer of `size` bytes in a slot with nothing published.
void replace_buffer(DiagnosticsBufferSlot& slot, std::unique_ptr<char[]> storage, uint32_t size) {
  slot.buffer.store(storage.get(), std::memory_order_release);
  slot.capacity.store(size, std::memory_order_release);
  slot.storage = std::move(storage);
}

// Doubles a drained slot's buffer, up to the largest size; when memory is
// short the slot keeps the buffer it has.
void grow_drained(DiagnosticsBufferSlot& slot) {
  const uint32_t size = slot.capacity.load() * 2;
  if (size > kLargestCapacity) return;
  std::unique_ptr<char[]> bigger(new (std::nothrow) char[size]);
  if (bigger) replace_buffer(slot, std::move(bigger), size);
}

}  // namespace

DiagnosticsThreadBuffer* get_thread_context(DiagnosticsContext& ctx) {
  if (auto* rec = static_cast<DiagnosticsThreadBuffer*>(pthread_getspecific(ctx.threadKey))) return rec;
  std::unique_ptr<DiagnosticsThreadBuffer> owned(new (std::nothrow) DiagnosticsThreadBuffer);
  if (!owned) return nullptr;
  for (auto& slot : owned->slots) {
    std::unique_ptr<char[]> storage(new (std::nothrow) char[kInitialCapacity]);
    if (!storage) return nullptr;
    replace_buffer(slot, std::move(storage), kInitialCapacity);
  }
  DiagnosticsThreadBuffer* rec = owned.get();
  platform::MutexLock guard(ctx.lock);
  if (pthread_setspecific(ctx.threadKey, rec) != 0) return nullptr;
  ctx.threadBuffers.push_front(std::move(owned));
  return rec;
}

DiagnosticsContext& context() {
  alignas(DiagnosticsContext) static unsigned char storage[sizeof(DiagnosticsContext)];
  static DiagnosticsContext* ctx = new (storage) DiagnosticsContext();
  return *ctx;
}

bool get_log_context() {
  static std::once_flag once;
  std::call_once(once, [] {
    DiagnosticsContext& ctx = context();
    if (pthread_key_create(&ctx.threadKey, tls_destroy) != 0) return;
    prepare_notice(g_interruptNotice, SIGINT);
    prepare_notice(g_terminateNotice, SIGTERM);
    handle_signal(SIGPIPE, SIG_IGN);
    handle_signal(SIGINT, exitOnSignal);
    handle_signal(SIGTERM, exitOnSignal);
    g_contextUsable = true;
  });
  return g_contextUsable;
}

namespace {

// Starts the flusher thread when none runs and no stop or fork is under way;
// true when this call started it. Starting is serialised with stopping: while
// a stop is under way the line waits in its buffer for the next wake.
bool start_flusher(DiagnosticsContext& ctx) {
  if (!g_finalLock.try_lock()) return false;
  FlusherState expected = FlusherState::none;
  const bool starting = g_stopping.load() == 0 && ctx.forkInProgress.load() == 0 &&
                        ctx.flusherState.compare_exchange_strong(expected, FlusherState::running);
  if (starting) {
    std::call_once(g_registerOnce, [] {
      std::atexit(final_at_exit);
      pthread_atfork(prefork, postforkparent, postforkchild);
    });
    if (ctx.flusherJoinable) pthread_join(ctx.flusherThread, nullptr);  // an earlier flusher that ended
    ctx.flusherJoinable = false;
    if (pthread_create(&ctx.flusherThread, nullptr, run_flusher, &ctx) == 0) {
      ctx.flusherJoinable = true;
    } else {
      ctx.flusherState.store(FlusherState::none);
    }
  }
  g_finalLock.unlock();
  return starting;
}

}  // namespace

namespace {

// Starts a flusher when none runs and `mayStart` holds; true when this call did.
bool started_flusher(DiagnosticsContext& ctx, bool mayStart) {
  return mayStart && ctx.flusherState.load() == FlusherState::none && ctx.forkInProgress.load() == 0 &&
         !g_exiting.load() && start_flusher(ctx);
}

void write_wake_byte(int fd) {
  const char byte = 0;
  // The pipe is non-blocking: when it is full the flusher is awake anyway.
  while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace

void wake_flusher(DiagnosticsContext& ctx, bool mayStart) {
  if (started_flusher(ctx, mayStart)) return;
  // Requests (a sync, a setting, a stop, a fork) always write: the flusher's
  // last look before it waits is for lines only.
  const int fd = ctx.wakeWrite.load();
  if (fd >= 0) write_wake_byte(fd);
}

void wake_flusher_for_line(DiagnosticsContext& ctx) {
  if (started_flusher(ctx, true)) return;
  const int fd = ctx.wakeWrite.load();
  // A flusher that is awake looks at every buffer again before it waits, so
  // only the line that finds it idle writes; the load spares the shared flag
  // a write from every logging call.
  if (fd >= 0 && !ctx.wakePending.load() && !ctx.wakePending.exchange(true)) write_wake_byte(fd);
}

void mark_flusher_thread() { t_isFlusher = true; }

void wake_drain_waiters(DiagnosticsBufferSlot& slot) {
  if (slot.waiters.load() == 0) return;  // nobody sleeps on it: no system call
  ::syscall(SYS_futex, reinterpret_cast<int32_t*>(&slot.published), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr,
            nullptr, 0);
}

namespace {

// Hands the text to the output step until it is taken; what it refuses is dropped.
void output_all(DiagnosticsContext& ctx, const char* text, size_t length) {
  while (length > 0) {
    const ssize_t taken = write_output(ctx, text, length);
    if (taken <= 0) {
      ctx.linesDropped = true;
      return;
    }
    text += taken;
    length -= size_t(taken);
  }
}

}  // namespace

bool flush_tls(DiagnosticsContext& ctx, bool everything) {
  platform::MutexLock guard(ctx.lock);
  // Every slot's lines from its first unsent one to the published count; a
  // slot's units follow one another in the order of their sequences.
  std::vector<DrainUnit>& units = ctx.drainUnits;
  std::string& text = ctx.drainText;
  units.clear();
  text.clear();
  for (auto& owned : ctx.threadBuffers) {
    for (auto& slot : owned->slots) {
      const int32_t n = slot.published.load();
      slot.seen = n;
      if (n <= slot.sent) continue;
      const char* data = slot.buffer.load(std::memory_order_acquire);
      for (int32_t at = slot.sent; at + int32_t(kUnitHeader) <= n;) {
        uint32_t sequence = 0, length = 0;
        read_unit_header(data + at, sequence, length);
        if (length < kUnitHeader || at + int32_t(length) > n) break;  // cannot happen: a unit is whole
        units.push_back(DrainUnit{int32_t(sequence - ctx.emittedUpTo), data + at + kUnitHeader,
                                  length - kUnitHeader, length, &slot});
        at += int32_t(length);
      }
    }
  }
  const auto earlier = [](const DrainUnit& a, const DrainUnit& b) { return a.order < b.order; };
  if (!std::is_sorted(units.begin(), units.end(), earlier)) std::sort(units.begin(), units.end(), earlier);
  // Written out in sequence order, up to the first sequence not yet
  // published: the line that holds it may have caused a later one.
  size_t taken = 0;
  int32_t due = 0;  // the next sequence due, relative to the last drain's
  for (const DrainUnit& unit : units) {
    if (unit.order > due && !everything) break;
    if (unit.order >= due) due = unit.order + 1;  // below it: a line given up at a stop, late
    text.append(unit.text, unit.length);
    unit.slot->sent += int32_t(unit.unitLength);
    ++taken;
  }
  ctx.emittedUpTo += uint32_t(due);
  output_all(ctx, text.data(), text.size());
  // A slot sent up to its count is emptied, unless its thread published more
  // meanwhile (those lines go at the next drain, after the sent ones).
  for (auto& owned : ctx.threadBuffers) {
    for (auto& slot : owned->slots) {
      if (slot.sent == 0 || slot.sent != slot.seen) continue;
      int32_t expected = slot.sent;
      if (slot.published.compare_exchange_strong(expected, 0)) {
        slot.sent = slot.seen = 0;
        wake_drain_waiters(slot);
      }
    }
  }
  return taken < units.size();
}

bool has_published_lines(DiagnosticsContext& ctx) {
  platform::MutexLock guard(ctx.lock);
  for (auto& owned : ctx.threadBuffers) {
    for (auto& slot : owned->slots) {
      if (slot.published.load() != slot.seen) return true;
    }
  }
  return false;
}

// Stops the flusher (its loop does the last drain and closes everything).
void stop_flusher(DiagnosticsContext& ctx) {
  platform::MutexLock finalGuard(g_finalLock);
  g_stopping.fetch_add(1);
  FlusherState expected = FlusherState::running;
  if (ctx.flusherState.compare_exchange_strong(expected, FlusherState::stopping)) {
    wake_flusher(ctx);
  }
  if (ctx.flusherJoinable && !pthread_equal(ctx.flusherThread, pthread_self())) {
    pthread_join(ctx.flusherThread, nullptr);
    ctx.flusherJoinable = false;
  }
  ctx.role.store(DiagnosticsRole::none);
  g_stopping.fetch_sub(1);
}

namespace {

// Formats the line into `room` bytes at `out`, after the room for its unit
// header (the argument list is copied: formatting consumes it). The layout
// counts the header.
LineLayout format_into(char* out, uint32_t room, const timeval& now, const Bracket& bracket,
                       const char* format, va_list arguments) {
  if (room < kUnitHeader) return LineLayout{};
  va_list copy;
  va_copy(copy, arguments);
  LineLayout layout = construct_buffer(out + kUnitHeader, room - kUnitHeader, now, bracket, format, copy);
  va_end(copy);
  if (layout.length >= 0) {
    layout.length += int32_t(kUnitHeader);
    layout.tagOffset += kUnitHeader;
  }
  return layout;
}

// Takes the line's place in the order of all lines, just before it is
// published: every sequence taken is published, so the flusher never waits
// for one that does not come.
uint32_t take_sequence(DiagnosticsContext& ctx) { return ctx.nextSequence.fetch_add(1); }

// Places the line at the start of `slot`, which holds nothing, growing it
// when the line does not fit; the slot becomes current before the line is
// published. With `sequence`, the line already has its place (it is never
// dropped then: it fitted in less room of this slot). False when dropped.
bool place_at_start(DiagnosticsContext& ctx, DiagnosticsThreadBuffer& rec, uint32_t index, const timeval& now,
                    const Bracket& bracket, const char* format, va_list arguments,
                    std::optional<uint32_t> sequence = std::nullopt) {
  DiagnosticsBufferSlot& slot = rec.slots[index];
  const uint32_t capacity = slot.capacity.load();
  LineLayout layout = format_into(slot.storage.get(), capacity, now, bracket, format, arguments);
  for (uint32_t size = capacity * 2; layout.length < 0 && size <= kLargestCapacity; size *= 2) {
    std::unique_ptr<char[]> bigger(new (std::nothrow) char[size]);
    if (!bigger) break;
    layout = format_into(bigger.get(), size, now, bracket, format, arguments);
    if (layout.length >= 0) replace_buffer(slot, std::move(bigger), size);
  }
  if (layout.length < 0) {
    if (!sequence) return false;  // larger than the largest buffer: dropped whole
    layout = LineLayout{int32_t(kUnitHeader), kUnitHeader, 0};  // an empty unit keeps the place
  }
  write_unit_header(slot.storage.get(), sequence ? *sequence : take_sequence(ctx), uint32_t(layout.length));
  rec.current.store(index);
  // Sequentially consistent, like every publication: the flusher clears its
  // wake flag and then looks at the counts, the writer publishes and then
  // looks at the flag, so one of them sees the other.
  slot.published.store(layout.length);
  // The stream interface reuses this line's bracketed part (assign keeps its capacity).
  rec.inheritedTag.assign(slot.storage.get() + layout.tagOffset, layout.tagLength);
  return true;
}

}  // namespace

void write_line(DiagnosticsContext& ctx, DiagnosticsThreadBuffer& rec, const timeval& now,
                const Bracket& bracket, const char* format, va_list arguments) {
  const uint32_t index = rec.current.load();
  DiagnosticsBufferSlot& slot = rec.slots[index];
  char* buf = slot.storage.get();
  const uint32_t capacity = slot.capacity.load();
  const int32_t p = slot.published.load(std::memory_order_acquire);
  const LineLayout layout = format_into(buf + p, capacity - uint32_t(p), now, bracket, format, arguments);
  if (layout.length >= 0) {
    const uint32_t sequence = take_sequence(ctx);
    write_unit_header(buf + p, sequence, uint32_t(layout.length));
    int32_t expected = p;
    if (slot.published.compare_exchange_strong(expected, p + layout.length)) {
      rec.inheritedTag.assign(buf + p + layout.tagOffset, layout.tagLength);
      wake_flusher_for_line(ctx);
    } else if (place_at_start(ctx, rec, index, now, bracket, format, arguments, sequence)) {
      // The flusher drained the buffer meanwhile: the line went to its start.
      wake_flusher_for_line(ctx);
    }
    return;
  }
  // The line does not fit after the published bytes: it goes on in the other
  // slot once the flusher has drained that one (its lines are older).
  DiagnosticsBufferSlot& other = rec.slots[index ^ 1];
  const bool waited = other.published.load(std::memory_order_acquire) != 0;
  if (waited) wait_for_drain(ctx, other);
  if (other.published.load(std::memory_order_acquire) != 0) return;  // no flusher to make room
  // Having to wait means this thread writes faster than the flusher drains:
  // a larger buffer lets each drain take more lines, so fewer wake-ups and
  // waits are paid per line.
  if (waited) grow_drained(other);
  if (place_at_start(ctx, rec, index ^ 1, now, bracket, format, arguments)) wake_flusher_for_line(ctx);
}

}  // namespace diaglog

using namespace diaglog;

void quarix_vdiagnostics(const char* tag, const char* format, va_list arguments) {
  if (!get_log_context()) return;
  DiagnosticsContext& ctx = context();
  DiagnosticsThreadBuffer* rec = get_thread_context(ctx);
  if (!rec || rec->slots[0].capacity.load() == 0) return;
  if (!format || !*format) {
    wake_flusher(ctx);
    return;
  }
  timeval now{};
  gettimeofday(&now, nullptr);
  write_line(ctx, *rec, now, Bracket{programName(), tag, false}, format, arguments);
  // The next stream line is prepared afresh: without a bracketed part of its
  // own, it carries this line's, not one set for an earlier stream line.
  rec->streamTag.clear();
  rec->streamHasTag = false;
}

void quarix_diagnostics(const char* tag, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  quarix_vdiagnostics(tag, format, arguments);
  va_end(arguments);
}

void QuarixDiagnosticsWithArguments(std::string_view tag, std::string_view text) {
  std::string tagText = to_valid_utf8(tag);
  std::string message = to_valid_utf8(text);
  quarix_diagnostics(tagText.empty() ? nullptr : tagText.c_str(), "%s", message.c_str());
}

const char* quarix_diagnostics_srcbasename(const char* path) {
  if (!path) return "";
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

void quarix_diagnostics_final() {
  if (!get_log_context()) return;
  DiagnosticsContext& ctx = context();
  stop_flusher(ctx);
  platform::MutexLock guard(ctx.configLock);
  ctx.settings = DiagnosticsSettings{};
}
