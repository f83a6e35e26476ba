#include "foundation/diaglog/LineFormat.h"

#include <errno.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "foundation/diaglog/LocalClock.h"
#include "platform/codec/Utf8.h"

namespace diaglog {

namespace {
constexpr size_t kStamp = 23;
}  // namespace

// The C library's own copy lives until the process is gone, so threads that
// still log during exit never see it destroyed.
std::string_view programName() {
  return program_invocation_short_name ? std::string_view(program_invocation_short_name) : std::string_view();
}

bool append_time(char* out, uint32_t room, const timeval& now) {
  if (room < 24) return false;
  const platform::plist::UtcFields local = local_moment(now.tv_sec);
  // The year is clamped to four digits so the stamp is always 23 characters.
  const unsigned year = unsigned(local.year < 0 ? 0 : local.year % 10000);
  std::snprintf(out, room, "%4u-%02u-%02u %02u:%02u:%02u.%03u", year, local.month, local.day, local.hour,
                local.minute, local.second % 100, unsigned(now.tv_usec / 1000) % 1000);
  return true;
}

std::string bracketed_part(std::string_view program, const char* tag) {
  std::string part = " [";
  part += program;
  if (tag && *tag) {
    part += ' ';
    part += tag;
  }
  part += "] ";
  return part;
}

LineLayout construct_buffer(char* out, uint32_t room, const timeval& now, const Bracket& bracket,
                            const char* format, va_list arguments) {
  LineLayout layout;
  if (!append_time(out, room, now)) return layout;
  const std::string_view program = bracket.program;
  const char* tag = bracket.raw ? nullptr : bracket.tag;
  const size_t tagLen = (tag && *tag) ? std::strlen(tag) : 0;
  const size_t bracketLen = bracket.raw ? program.size() : program.size() + 4 + (tagLen ? tagLen + 1 : 0);
  const size_t prefixLen = kStamp + bracketLen;
  if (prefixLen + 1 > room) return layout;
  char* p = out + kStamp;
  if (bracket.raw) {
    std::memcpy(p, program.data(), program.size());
  } else {
    std::memcpy(p, " [", 2);
    p += 2;
    std::memcpy(p, program.data(), program.size());
    p += program.size();
    if (tagLen) {
      *p++ = ' ';
      std::memcpy(p, tag, tagLen);
      p += tagLen;
    }
    std::memcpy(p, "] ", 2);
  }

  const size_t free = room - prefixLen;
  const int n = std::vsnprintf(out + prefixLen, free, format, arguments);
  if (n < 0 || size_t(n) >= free) return layout;
  const size_t msgLen = size_t(n);

  // Every inner newline gets a copy of the prefix; a final newline is added when missing.
  char* msg = out + prefixLen;
  size_t inner = 0;
  for (size_t i = 0; i + 1 < msgLen; ++i) {
    if (msg[i] == '\n') ++inner;
  }
  const bool endsWithNewline = msgLen > 0 && msg[msgLen - 1] == '\n';
  const size_t total = prefixLen + msgLen + inner * prefixLen + (endsWithNewline ? 0 : 1);
  if (total > room) return layout;
  if (!endsWithNewline) msg[msgLen] = '\n';
  if (inner) {
    // Walk backwards so every byte moves once; the prefix follows each inner newline.
    const size_t m = msgLen + (endsWithNewline ? 0 : 1);
    size_t dst = m + inner * prefixLen;
    for (size_t src = m; src-- > 0;) {
      if (msg[src] == '\n' && src + 1 < m) {
        dst -= prefixLen;
        std::memcpy(msg + dst, out, prefixLen);
      }
      msg[--dst] = msg[src];
    }
  }
  layout.length = int32_t(total);
  layout.tagOffset = kStamp;
  layout.tagLength = uint32_t(bracketLen);
  return layout;
}

std::string to_valid_utf8(std::string_view text) { return platform::wellFormedUtf8(text, "?"); }

}  // namespace diaglog
