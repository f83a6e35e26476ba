#pragma once

// The log server's side of the compressed file: opening under the exclusive
// lock, rotation, the header, compression and synchronisation, and the
// temporary log that parks lines while no server is reachable.

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/diaglog/DiagnosticsContext.h"

namespace diaglog {

// Name of file number `index` (0 is the live file): the path cut at the last
// "." of its final component, then ".<index>.gz".
std::string rotated_name(const std::string& path, uint32_t index);
void rotate_logfiles(const std::string& path, uint32_t count);

// Whether the file holds at least one line beyond the header of a log file
// (what inflates of it, a live file being cut short); text that is not a log
// file's counts as lines.
bool log_holds_lines(const std::string& path);
// Opens the log file for appending and takes the exclusive lock; -1 when the
// file cannot be opened or another process holds the lock.
int open_log(const std::string& path);

// "+1 hour", "+5 hours 30 minutes", "-30 minutes", "" below one minute.
std::string utc_offset_text(long seconds);
// The text every new log file starts with.
std::string log_header(const std::string& zone, long offsetSeconds, const std::string& supportAddress);
// Writes the header through the output step.
void write_log_header(DiagnosticsContext& ctx);

bool init_compressor(DiagnosticsContext& ctx);
void end_compressor(DiagnosticsContext& ctx);
// Compresses text into the log file; returns the bytes consumed.
ssize_t write_compressed(DiagnosticsContext& ctx, const char* text, size_t length);
// Runs deflate with no input (Z_SYNC_FLUSH or Z_FINISH) and forces the file to disk.
void sync_compressed_data(DiagnosticsContext& ctx, int flush);

// Parks text in the unlinked temporary log; the count written or -1.
ssize_t write_to_temporary(DiagnosticsContext& ctx, const char* text, size_t length);

// What a process that loses its log file must do: give up the server role
// (both sockets closed and removed, writers dropped), then find or become the
// log server again.
void give_up_server(DiagnosticsContext& ctx);

}  // namespace diaglog
