#pragma once

#include <cstdarg>
#include <cstdint>

#include "platform/asl/Asl.h"

// The network status monitor's own logger: one serial work queue per thread
// (by the thread's number), each with a system-log client of the facility
// "com.quarix.deskguard", kept with a use count in a table that only its
// control queue touches; lines are written asynchronously on the picked
// queue, so one thread's lines keep their order. Releasing a work queue
// writes its pending lines before its client closes.
//
// Module state, process-wide. Every function may be called from any thread.

void quarixlogger2_init_default();
void quarixlogger2_process_default_open(const char* name);
// Registers a use of the thread's work queue; the first names its client.
void quarixlogger2_open(const char* name, unsigned long thread);
// Ends a use; the last releases the work queue.
void quarixlogger2_close(unsigned long thread);
// Formats the line now and writes it later, on the thread's work queue, else
// the process default queue, else the control queue.
void quarixlogger2_log(unsigned long thread, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void quarixlogger2_vlog(unsigned long thread, int level, const char* format, va_list arguments)
    __attribute__((format(printf, 3, 0)));
// The part after the last "/"; the whole text without one, "" for null.
const char* quarixlogger2_srcbasename(const char* path);
void quarixlogger2_logging_error();

// The calling thread's number (its kernel thread id).
unsigned long quarixlogger2_thread_number();
// The use count of the thread's work queue, 0 when it has none (tests and
// diagnostics).
uint32_t quarixlogger2_use_count(unsigned long thread);

// QUARIXLOG2(platform::ASL_LEVEL_INFO, "Count changed: %s", keys) on the
// calling thread's number, as "[<source base name>:<line>] <message>".
void quarixlogger2_log_at(int level, const char* file, unsigned line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
#define QUARIXLOG2(level, ...) ::quarixlogger2_log_at((level), __FILE__, __LINE__, __VA_ARGS__)
