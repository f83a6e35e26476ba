#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

namespace utils {

// A date and time of day as "2015-03-07T09:05:01", with 'Z' when in UTC.
struct ISO8601Timestamp {
  std::int32_t year = 0;
  std::int32_t month = 0;  // 1 to 12
  std::int32_t day = 0;
  std::int32_t hour = 0;
  std::int32_t minute = 0;
  std::int32_t second = 0;
  bool utc = false;

  // Reads six decimal numbers, each but the last followed by one separator of
  // any kind, then an optional 'Z'. True unless the stream failed.
  bool FromStream(std::istream& in);
  bool FromString(const std::string& text);
  bool FromWstring(const std::wstring& text);  // narrowed per character first
  // The current time in UTC; local time with the flag clear when UTC is not
  // available. Always true.
  bool FromGMTime();
  // Writes the text; leaves the stream's fill character at '0'.
  bool ToStream(std::ostream& out) const;

  // Compares the date and time; the UTC flag takes no part.
  bool operator<(const ISO8601Timestamp& other) const;
};

}  // namespace utils
