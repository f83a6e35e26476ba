#pragma once

// The shared compressed diagnostics log. Every process formats its lines into
// lock-free per-thread buffers; one flusher thread per process drains them and
// either keeps the log file itself (the log server), sends them to the process
// that does, or parks them in a temporary file until it can.

#include <cstdarg>
#include <cstdint>
#include <string_view>

// Writing lines (any thread; nothing is reported to the caller).
void quarix_diagnostics(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
void quarix_vdiagnostics(const char* tag, const char* format, va_list arguments)
    __attribute__((format(printf, 2, 0)));

// The object-oriented code's entry: the text is already formatted; bytes that
// are not valid UTF-8 become "?". An empty tag is written without one.
void QuarixDiagnosticsWithArguments(std::string_view tag, std::string_view text);
inline void QuarixDiagnostics(std::string_view tag, std::string_view text) {
  QuarixDiagnosticsWithArguments(tag, text);
}

// The part of a source path after its last "/" ("" for null).
const char* quarix_diagnostics_srcbasename(const char* path);

// Stops the flusher after a last drain and closes everything. A later call
// starts afresh, as at process start.
void quarix_diagnostics_final();

// Configuration (any thread). Paths given here are used as given; the
// defaults lie below platform::systemPath().
void quarix_diagnostics_logfile(const char* path);
void quarix_diagnostics_secret(const void* bytes, uint32_t length);
void quarix_diagnostics_socket(const char* path);
void quarix_diagnostics_view_socket(const char* path);
void quarix_diagnostics_templog_maxsize(uint64_t size);
void quarix_diagnostics_max_size(uint64_t total, uint32_t count);

// Asks the log server to rotate its files. -1 when no server could be reached.
int quarix_diagnostics_rotate();

// Maintenance hooks (also what the tests drive).
// Seconds after which pending compressed output is synchronised (default 60).
void quarix_diagnostics_sync_interval(double seconds);
// Drains every thread buffer now and, as log server, synchronises the
// compressed file; as a client, lines parked while the server's challenge is
// on its way are handed to the server first (waiting up to 5 s for it).
// Returns once the flusher has done so (or after a generous wait when it
// cannot). 0 on success; -1 when the flusher did not answer,
// when lines were dropped, or when a folder the log needs cannot be made (so
// lines can only wait in this process and die with it).
int quarix_diagnostics_sync();

enum class DiagnosticsRole : int { none = -1, parked = 0, client = 1, server = 2 };
// What this process currently is, as its flusher last decided.
DiagnosticsRole quarix_diagnostics_role();

// Stream interface: compose a line piecewise in the thread's buffer.
uint32_t quarix_diagnostics_tags(const char* tag);
uint32_t quarix_diagnostics_buffer(char** position, uint32_t minimumRoom);
uint32_t quarix_diagnostics_written(uint32_t count);
uint32_t quarix_diagnostics_endl();
void support_set_stream(void* object, void (*release)(void*));
void* support_get_stream();
