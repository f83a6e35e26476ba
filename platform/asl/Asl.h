#pragma once

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Our system-log client: the three calls the system's modules log with
// (asl_open, asl_log, asl_close), written over syslog.
//
// Where a line goes (decided when the client is opened):
//   - $QUARIX_SYSLOG_FILE when it is set and not empty (tests), appended;
//   - else syslog datagrams to systemPath("/dev/log");
//   - else, when that socket is absent, appended to systemPath("/var/log/system.log").
//
// Line form (the same text in a datagram and in a file, where one line ends in "\n"):
//   <PRI>Mmm dd HH:MM:SS TAG[PID]: ident="IDENTITY" facility="FACILITY": MESSAGE
// A syslog tag cannot carry the identities in use ("<no asl_client>",
// "Quarix Distant Object"), so TAG is the identity sanitised (syslogTag()) and the
// full identity and facility follow, quoted ('"' and '\' escaped with '\').
// PRI is the user facility (1) times 8 plus the level. Control characters of
// the message (newlines included) are written as #ooo octal, as rsyslog does,
// so that one message stays one line.

namespace platform {

struct AslClient;
using aslclient = AslClient*;

// The levels in use.
constexpr int ASL_LEVEL_ERR = 3;
constexpr int ASL_LEVEL_NOTICE = 5;
constexpr int ASL_LEVEL_INFO = 6;
constexpr int ASL_LEVEL_DEBUG = 7;

// Option of asl_open: also copy every line to standard error.
constexpr uint32_t ASL_OPT_STDERR = 0x1;

// Opens a client with the identity and facility (null: "" and "user").
// Never answers null except when memory runs out.
aslclient asl_open(const char* ident, const char* facility, uint32_t opts);

// Writes one message (printf form) at the level (clamped to 0..7). The message
// object is not used (always pass nullptr). Answers 0 when written, -1 when
// there is no client or the line could not be written. Safe to call from
// several threads on one client, though each thread should have its own.
int asl_log(aslclient client, void* msg, int level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int asl_vlog(aslclient client, void* msg, int level, const char* format, va_list args)
    __attribute__((format(printf, 4, 0)));

// Closes the client; null is ignored.
void asl_close(aslclient client);

// What a client was opened with (empty for null).
std::string asl_client_ident(aslclient client);
std::string asl_client_facility(aslclient client);

// Number of clients open in this process (diagnostics and tests).
int asl_open_client_count();

namespace asl {

// The tag written for an identity: letters, digits, '.', '_' and '-' are kept,
// any run of other bytes becomes one '_', '_' at either end is dropped, at most
// 32 characters; "quarix" when nothing is left.
std::string syslogTag(std::string_view identity);

// A line as written, taken apart (tests and log readers).
struct SyslogLine {
  int level = 0;
  std::string tag;
  int pid = 0;
  std::string identity;
  std::string facility;
  std::string message;  // with #ooo escapes undone
};
std::optional<SyslogLine> parseSyslogLine(std::string_view line);

}  // namespace asl
}  // namespace platform
