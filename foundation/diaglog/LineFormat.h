#pragma once

// The text form of one diagnostics line:
//   "YYYY-MM-DD hh:mm:ss.mmm [program tag] message\n"
// with the whole prefix repeated after every inner newline.

#include <sys/time.h>

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

namespace diaglog {

// The process's program name, taken once.
std::string_view programName();

// Writes the 23-character local time stamp and a terminating zero; needs 24 bytes.
bool append_time(char* out, uint32_t room, const timeval& now);

struct LineLayout {
  int32_t length = -1;     // -1: the line does not fit
  uint32_t tagOffset = 0;  // where " [program tag] " begins
  uint32_t tagLength = 0;
};

// The bracketed part of a line: built from program name and tag, or given
// whole (the stream interface reuses a previous line's part, which may be empty).
struct Bracket {
  std::string_view program;
  const char* tag = nullptr;
  bool raw = false;  // `program` already holds the whole part
};

// Formats one line into `room` bytes. The argument list is consumed.
LineLayout construct_buffer(char* out, uint32_t room, const timeval& now, const Bracket& bracket,
                            const char* format, va_list arguments);

// " [program tag] " (or " [program] " for a null or empty tag).
std::string bracketed_part(std::string_view program, const char* tag);

// Replaces every byte sequence that is not valid UTF-8 with "?".
std::string to_valid_utf8(std::string_view text);

}  // namespace diaglog
