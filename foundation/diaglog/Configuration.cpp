// Configuration and maintenance calls, and the settings the flusher reads.

#include <errno.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

#include "foundation/diaglog/Diagnostics.h"
#include "foundation/diaglog/DiagnosticsContext.h"
#include "foundation/diaglog/Io.h"
#include "platform/core/SystemPath.h"

namespace diaglog {

// Hands out a copy, so the caller works on one consistent set without holding configLock. Later
// changes do not reach that copy.
DiagnosticsSettings settings_snapshot(DiagnosticsContext& ctx) {
  platform::MutexLock guard(ctx.configLock);
  return ctx.settings;
}

// Reads both values under one lock, so they belong to the same configuration.
FileLimits file_limits(DiagnosticsContext& ctx) {
  platform::MutexLock guard(ctx.configLock);
  return FileLimits{ctx.settings.fileSizeLimit, ctx.settings.syncInterval};
}

// A configured path is returned as given; only the default goes through systemPath. The two socket
// paths below follow the same rule.
std::string log_file_path(DiagnosticsContext& ctx) {
  platform::MutexLock guard(ctx.configLock);
  return ctx.settings.logFilePath.value_or(platform::systemPath("/Library/Logs/QuarixDiagnostics.gz"));
}

std::string server_socket_path(DiagnosticsContext& ctx) {
  platform::MutexLock guard(ctx.configLock);
  return ctx.settings.serverSocketPath.value_or(platform::systemPath("/var/run/com.quarix.diagnostics"));
}

std::string view_socket_path(DiagnosticsContext& ctx) {
  platform::MutexLock guard(ctx.configLock);
  return ctx.settings.viewSocketPath.value_or(platform::systemPath("/var/run/com.quarix.diagnostics.view"));
}

// Seconds for measuring intervals, not a time of day: setting the wall clock does not move them.
// 12 s and 500000000 ns give 12.5.
double monotonic_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

}  // namespace diaglog

using namespace diaglog;

namespace {

// Null becomes "not configured", which brings the default path back. An empty string is kept as a
// path.
std::optional<std::string> optional_path(const char* path) {
  if (!path) return std::nullopt;
  return std::string(path);
}

// Runs the change with configLock held, so the change must not call helpers such as
// settings_snapshot that take the same lock. Without a log context the change is dropped, not kept
// for later.
template <typename Change>
void change_settings(Change change) {
  if (!get_log_context()) return;
  DiagnosticsContext& ctx = context();
  platform::MutexLock guard(ctx.configLock);
  change(ctx.settings);
}

}  // namespace

void quarix_diagnostics_logfile(const char* path) {
  if (!get_log_context()) return;
  DiagnosticsContext& ctx = context();
  // A log server lets go of the old file; the next line finds or becomes the
  // server with the new one. Socket paths and secret stay as configured.
  change_settings([&](DiagnosticsSettings& s) { s.logFilePath = optional_path(path); });
  // The new path is stored before the flusher stops, so whatever starts next already reads it. In
  // other roles only the setting changes.
  if (ctx.role.load() == DiagnosticsRole::server && ctx.flusherState.load() == FlusherState::running)
    stop_flusher(ctx);
}

void quarix_diagnostics_secret(const void* bytes, uint32_t length) {
  change_settings([&](DiagnosticsSettings& s) {
    // Null or zero length clears the secret, after which quarix_diagnostics_rotate falls back to
    // installed_secret().
    if (!bytes || length == 0) {
      s.secret.reset();
    } else {
      // Built with its length, so zero bytes within the secret survive.
      s.secret = std::string(static_cast<const char*>(bytes), length);
    }
  });
  // The flusher picks the new secret up on its next round.
}

void quarix_diagnostics_socket(const char* path) {
  if (!get_log_context()) return;
  DiagnosticsContext& ctx = context();
  change_settings([&](DiagnosticsSettings& s) { s.serverSocketPath = optional_path(path); });
  // A log server moves its listening socket on its next round.
  if (ctx.flusherState.load() == FlusherState::running) wake_flusher(ctx);
}

void quarix_diagnostics_view_socket(const char* path) {
  if (!get_log_context()) return;
  DiagnosticsContext& ctx = context();
  change_settings([&](DiagnosticsSettings& s) { s.viewSocketPath = optional_path(path); });
  // A flusher that is not running needs no wake-up, as the path is already stored in the settings.
  if (ctx.flusherState.load() == FlusherState::running) wake_flusher(ctx);
}

void quarix_diagnostics_templog_maxsize(uint64_t size) {
  change_settings([&](DiagnosticsSettings& s) { s.temporaryLogLimit = size; });
}

void quarix_diagnostics_max_size(uint64_t total, uint32_t count) {
  change_settings([&](DiagnosticsSettings& s) {
    // Shares the total among the files in whole bytes: 1000 over 3 files gives 333 each. A count
    // of 0 divides by 1, so the whole total becomes the limit of one file.
    s.fileSizeLimit = total / (count == 0 ? 1 : count);
    s.fileCount = count;
  });
}

void quarix_diagnostics_sync_interval(double seconds) {
  // A negative interval is stored as 0.
  change_settings([&](DiagnosticsSettings& s) { s.syncInterval = seconds < 0 ? 0 : seconds; });
}

// Connects to the log server as a client and answers its challenge with a key made from the
// secret. It gives -1 without a log context or when the socket cannot be opened.
int quarix_diagnostics_rotate() {
  if (!get_log_context()) return -1;
  DiagnosticsContext& ctx = context();
  const std::string secret = settings_snapshot(ctx).secret.value_or(installed_secret());
  const int fd = open_socket(server_socket_path(ctx));
  if (fd < 0) return -1;
  // A server that never sends its challenge must not hold the caller forever.
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  process_challenge(fd, get_flushsecret(secret));
  ::close(fd);
  return 0;
}

// Each call draws a ticket and waits until the completed count reaches it. If 4 syncs were
// requested before, this one gets 5 and returns once syncCompleted is 5 or more, so one round can
// serve several callers.
int quarix_diagnostics_sync() {
  if (!get_log_context()) return -1;
  DiagnosticsContext& ctx = context();
  uint64_t ticket;
  {
    platform::MutexLock guard(ctx.syncLock);
    ticket = ++ctx.syncRequested;
  }
  wake_flusher(ctx);
  // Fixed once before the loop, so repeated wake-ups cannot stretch the wait beyond 30 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  platform::MutexLock guard(ctx.syncLock);
  while (ctx.syncCompleted < ticket) {
    // The count is checked again after a timeout, since the sync may have completed just as the
    // deadline passed.
    if (!ctx.syncDone.waitUntil(ctx.syncLock, deadline) && ctx.syncCompleted < ticket) return -1;
  }
  return ctx.syncFailed ? -1 : 0;
}

// A momentary reading: the role may change right after it is returned.
DiagnosticsRole quarix_diagnostics_role() {
  if (!get_log_context()) return DiagnosticsRole::none;
  return context().role.load();
}
