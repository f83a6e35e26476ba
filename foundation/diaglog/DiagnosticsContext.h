#pragma once

// Internal state of the diagnostics log, shared by its source files only.
//
// Threads: descriptors, connections, the compressor, the sync deadline and
// the fault marks belong to the flusher thread alone (and to the fork
// handlers, while the flusher is held off). Logging threads touch only their
// own buffer, the atomics and what the locks below guard: `lock` the list of
// buffers (and every drain), `configLock` the settings, `syncLock` the sync
// requests.

#include <pthread.h>
#include <sys/time.h>
#include <sys/types.h>
#include <zlib.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/diaglog/Diagnostics.h"
#include "platform/core/Mutex.h"

namespace diaglog {

struct DiagnosticsContext;

// One of a thread's two buffers. Only the owning thread writes it; the
// flusher reads the bytes below `published` and resets it to 0 once sent.
// The owning thread replaces the storage only while nothing is published.
struct alignas(64) DiagnosticsBufferSlot {
  std::unique_ptr<char[]> storage;
  std::atomic<char*> buffer{nullptr};
  std::atomic<uint32_t> capacity{0};
  std::atomic<int32_t> published{0};
  // Threads waiting (a futex on `published`) for the flusher to drain this
  // buffer; the flusher wakes them after a drain.
  std::atomic<uint32_t> waiters{0};
  // The flusher's own, under the context's lock: bytes already sent (lines
  // wait when one that came before them is not yet published), and the
  // published count at its last look.
  int32_t sent = 0;
  int32_t seen = 0;
};

// Every published line is a unit: its sequence in the order of all lines of
// the process and its length (header included), then the line's text.
constexpr uint32_t kUnitHeader = 8;

inline void write_unit_header(char* at, uint32_t sequence, uint32_t length) {
  std::memcpy(at, &sequence, 4);
  std::memcpy(at + 4, &length, 4);
}

inline void read_unit_header(const char* at, uint32_t& sequence, uint32_t& length) {
  std::memcpy(&sequence, at, 4);
  std::memcpy(&length, at + 4, 4);
}

// One per thread that has logged. Lines go to the current slot; when it is
// full they go on in the other one once that is drained, so a thread waits
// for the flusher only when both are full. While both hold lines, the one
// that is not current holds the older ones; the thread switches only to an
// empty slot, and only the flusher empties one, so `current` cannot change
// while both hold lines.
struct DiagnosticsThreadBuffer {
  DiagnosticsBufferSlot slots[2];
  std::atomic<uint32_t> current{0};
  // Stream interface: the line being composed is kept beside the buffer and
  // published through the same path as every other line.
  std::string inheritedTag;  // bracketed part of the thread's previous line
  std::string streamTag;     // bracketed part given to the line being composed
  bool streamHasTag = false;
  std::string streamText;        // message bytes composed so far
  std::vector<char> streamRoom;  // room handed out by quarix_diagnostics_buffer
  timeval streamTime{};
  void (*streamRelease)(void*) = nullptr;
  void* streamObject = nullptr;
};

// One published line as a drain found it.
struct DrainUnit {
  int32_t order;  // its sequence relative to the one due at the start of the drain
  const char* text;
  uint32_t length;  // of the text
  uint32_t unitLength;
  DiagnosticsBufferSlot* slot;
};

struct DiagnosticsWriterConnection {
  int descriptor = -1;
  bool authenticated = false;
  uid_t uid = 0;              // of the peer (SO_PEERCRED)
  double answerDeadline = 0;  // the challenge must be answered by then (monotonic)
  uint8_t challenge[32] = {};
  std::string partial;  // an unfinished line, handed on once complete
};

struct DiagnosticsViewer {
  int descriptor = -1;
  bool ready = true;
  int64_t missed = 0;
  char notice[29] = {};
  uint64_t noticeLength = 0;
  uint64_t noticeSent = 0;
};

// Settings the caller's thread changes and the flusher reads; guarded by
// `configLock` since the flusher runs concurrently.
enum class FlusherState : int { none, running, stopping };

struct DiagnosticsSettings {
  uint64_t fileSizeLimit = 5000000;
  uint32_t fileCount = 20;
  uint64_t temporaryLogLimit = 10000000;
  std::optional<std::string> logFilePath;
  std::optional<std::string> serverSocketPath;
  std::optional<std::string> viewSocketPath;
  std::optional<std::string> secret;
  double syncInterval = 60.0;
};

struct DiagnosticsContext {
  // Descriptors owned by the flusher thread.
  int logFile = -1;
  int clientConnection = -1;
  bool clientAuthenticated = false;
  int serverSocket = -1;
  int viewSocket = -1;
  std::atomic<int> wakeRead{-1};
  std::atomic<int> wakeWrite{-1};
  // The flusher is awake, or a wake byte is on its way: a line needs no wake
  // byte of its own. The flusher clears it only when it goes to wait, and
  // then looks at every buffer once more.
  std::atomic<bool> wakePending{false};
  int temporaryLog = -1;
  std::string temporaryLogPath;
  bool replaying = false;
  // A folder the log needs is missing and could not be made: lines stay in
  // this process, or are lost. Said once in the system log.
  bool folderFault = false;
  bool folderFaultReported = false;
  // The output step refused bytes since the last synchronisation request.
  bool linesDropped = false;
  // The log file's size: looked up when the file is new to it, then counted
  // as it writes, so the size limit costs no fstat per write.
  int sizeCheckedFile = -1;
  uint64_t sizeChecked = 0;

  platform::Mutex configLock;
  DiagnosticsSettings settings QX_GUARDED_BY(configLock);

  pthread_key_t threadKey{};
  platform::Mutex lock;  // thread buffer list, registration, removal, every drain
  std::list<std::unique_ptr<DiagnosticsThreadBuffer>> threadBuffers QX_GUARDED_BY(lock);
  // Lines are written out in the order their sequences were taken, which
  // keeps a line that caused another (a request and its reply, on two
  // threads) before it however the drains fall. Every sequence below
  // `emittedUpTo` has been written out (or given up at a stop).
  std::atomic<uint32_t> nextSequence{0};
  uint32_t emittedUpTo QX_GUARDED_BY(lock) = 0;
  // A drain's lines and their text in order, kept from drain to drain so
  // that a drain allocates only when it is larger than every one before.
  std::vector<DrainUnit> drainUnits QX_GUARDED_BY(lock);
  std::string drainText QX_GUARDED_BY(lock);

  std::atomic<FlusherState> flusherState{FlusherState::none};
  pthread_t flusherThread{};
  bool flusherJoinable = false;

  z_stream compressor{};
  bool compressorReady = false;
  double syncDeadline = 0;  // monotonic seconds
  bool syncPending = false;

  std::list<DiagnosticsViewer> viewers;
  std::list<DiagnosticsWriterConnection> writers;
  uint64_t serverGeneration = 0;  // advanced whenever the server role is given up

  std::atomic<int> forkInProgress{0};
  std::atomic<int> pendingSignal{0};
  std::atomic<DiagnosticsRole> role{DiagnosticsRole::none};

  // Explicit synchronisation requests (quarix_diagnostics_sync).
  platform::Mutex syncLock;
  platform::CondVar syncDone;
  uint64_t syncRequested QX_GUARDED_BY(syncLock) = 0;
  uint64_t syncCompleted QX_GUARDED_BY(syncLock) = 0;
  bool syncFailed QX_GUARDED_BY(syncLock) = false;  // the outcome of the last completed request

  // Secret and paths as the flusher uses them, refreshed at every round.
  std::string activeSecret;
};

constexpr uint32_t kTimeStampLength = 23;
constexpr uint32_t kInitialCapacity = 1024;
constexpr uint32_t kLargestCapacity = 65536;
constexpr size_t kPieceSize = 512;
// Pieces one system call sends or reads at most (each in its own part of the
// call's buffers); also the most the server reads from one writer a round.
constexpr size_t kPiecesPerCall = 64;
constexpr size_t kLongestPartialLine = 2 * kLargestCapacity;

// The process-wide context (never destroyed: threads may reach it until exit).
DiagnosticsContext& context();
// Sets up the context once; false when it cannot be created.
bool get_log_context();

// Shared between the writing side and the flusher.
// Wakes a running flusher; starts one when none runs and `mayStart` holds.
void wake_flusher(DiagnosticsContext& ctx, bool mayStart = true);
// The same after a line was published: no wake byte while the flusher is awake.
void wake_flusher_for_line(DiagnosticsContext& ctx);
void mark_flusher_thread();
void stop_flusher(DiagnosticsContext& ctx);
DiagnosticsThreadBuffer* get_thread_context(DiagnosticsContext& ctx);
// Publishes one formatted line into the thread's buffer (the body of quarix_diagnostics).
struct Bracket;
void write_line(DiagnosticsContext& ctx, DiagnosticsThreadBuffer& rec, const timeval& now,
                const Bracket& bracket, const char* format, va_list arguments);
// Writes out the published lines in sequence order, each only once every
// line before it is written (`everything`: at a stop, all that is
// published). True when lines wait for one not yet published.
bool flush_tls(DiagnosticsContext& ctx, bool everything = false) QX_EXCLUDES(ctx.lock);
// Whether a thread buffer holds lines published since the last drain looked.
bool has_published_lines(DiagnosticsContext& ctx) QX_EXCLUDES(ctx.lock);
void* run_flusher(void* ctx);
ssize_t write_output(DiagnosticsContext& ctx, const char* text, size_t length);

// Descriptor helpers that retry while interrupted.
ssize_t read_retry(int fd, void* data, size_t length);
ssize_t write_retry(int fd, const void* data, size_t length);
bool write_all(int fd, const void* data, size_t length);
void close_fd(int& fd);

// Paths as the flusher uses them (configured or defaults below systemPath()).
std::string log_file_path(DiagnosticsContext& ctx);
std::string server_socket_path(DiagnosticsContext& ctx);
std::string view_socket_path(DiagnosticsContext& ctx);
DiagnosticsSettings settings_snapshot(DiagnosticsContext& ctx) QX_EXCLUDES(ctx.configLock);
// The two numbers write_compressed needs, without copying the texts.
struct FileLimits {
  uint64_t fileSizeLimit;
  double syncInterval;
};
FileLimits file_limits(DiagnosticsContext& ctx) QX_EXCLUDES(ctx.configLock);
// Wakes threads waiting for the buffer's drain (after `published` became 0).
void wake_drain_waiters(DiagnosticsBufferSlot& slot);

// Seconds on the monotonic clock.
double monotonic_now();

}  // namespace diaglog
