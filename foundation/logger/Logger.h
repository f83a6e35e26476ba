#pragma once

#include "platform/asl/Asl.h"

// The per-thread system-log client of every process, and the one form of a
// log line: "[<source base name>:<line>] <text>".
//
// A process (or long-lived thread) calls quarixlogger_open with its identity
// and facility before its first message; opens and closes nest per thread.
// Threads that only log take a client with the fallback identity
// "<no asl_client>" and facility "com.quarix.logger" on first use.

void quarixlogger_open(const char* ident, const char* facility);
platform::aslclient quarixlogger_getclient();
void quarixlogger_close();
// Pointer just past the last '/' of the path (the whole path without one, ""
// for null). Nothing is copied.
const char* quarix_srcbasename(const char* path);

// Formats the text and writes it through the thread's client at the level as
// "[%s:%u] %s" with the base name of `file` and `line`.
void quarix_log(int level, const char* file, unsigned line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// QUARIX_LOG(platform::ASL_LEVEL_ERR, "Unable to open %s", path)
#define QUARIX_LOG(level, ...) ::quarix_log((level), __FILE__, __LINE__, __VA_ARGS__)
