/*
 * Reads, writes and compares timestamps, with the string and wide-string readers both ending in
 * the stream reader.
 */
#include "updatelib/QUL/ISO8601Timestamp.h"

#include <ctime>
#include <iomanip>
#include <sstream>
#include <tuple>

#include "updatelib/QUL/TextConversion.h"

namespace utils {

bool ISO8601Timestamp::FromStream(std::istream& in) {
  // The separators are skipped unchecked, so "2015/03/07 09.05.01" reads too.
  for (std::int32_t* field : {&year, &month, &day, &hour, &minute}) {
    in >> *field;
    // Without this the '-' before the month would be read as a minus sign, giving -3 for "-03".
    in.ignore(1);
  }
  in >> second;
  // Text ending right after the seconds has set the end-of-file bit. Peeking then would set the
  // fail bit and turn a good parse into a failure.
  if (in.rdstate() != std::ios::goodbit) {
    utc = false;
  } else if (in.peek() == 'Z') {
    in.get();
    utc = true;
  } else {
    utc = false;
  }
  return !in.fail();
}

bool ISO8601Timestamp::FromString(const std::string& text) {
  std::istringstream in(text);
  return FromStream(in);
}

bool ISO8601Timestamp::FromWstring(const std::wstring& text) { return FromString(WideToNarrow(text)); }

bool ISO8601Timestamp::FromGMTime() {
  const std::time_t now = std::time(nullptr);
  std::tm broken{};
  utc = gmtime_r(&now, &broken) != nullptr;
  if (!utc) localtime_r(&now, &broken);
  // std::tm counts years from 1900 and months from 0.
  year = broken.tm_year + 1900;
  month = broken.tm_mon + 1;
  day = broken.tm_mday;
  hour = broken.tm_hour;
  minute = broken.tm_min;
  second = broken.tm_sec;
  return true;
}

bool ISO8601Timestamp::ToStream(std::ostream& out) const {
  out << std::setfill('0') << std::setw(4) << year << '-' << std::setw(2) << month << '-' << std::setw(2)
      << day << 'T' << std::setw(2) << hour << ':' << std::setw(2) << minute << ':' << std::setw(2) << second;
  if (utc) out << 'Z';
  return !out.fail();
}

bool ISO8601Timestamp::operator<(const ISO8601Timestamp& other) const {
  // Tuples compare field by field, so the first difference, starting at the year, decides.
  return std::tie(year, month, day, hour, minute, second) <
         std::tie(other.year, other.month, other.day, other.hour, other.minute, other.second);
}

}  // namespace utils
