// Time functions of the file-system layer.
#include <cstdio>
#include <stdexcept>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>

#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/bramble_system.h"

namespace bramble_system {
namespace {

// Whole seconds since 1970, truncated toward zero. Kept in 64 bits so a time
// after 2038 or before 1901 is not wrapped.
std::time_t seconds_since_epoch(const boost::posix_time::ptime& time) {
  const boost::posix_time::time_duration since =
      time - boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1));
  // Integer division drops the fraction toward zero on both sides of 1970: 1.9 seconds gives 1,
  // and -1.5 seconds gives -1, not -2.
  return static_cast<std::time_t>(since.ticks() / boost::posix_time::time_duration::ticks_per_second());
}

}  // namespace

boost::posix_time::ptime time_from_iso_extended_string(const std::string& iso_time) {
  std::string text = iso_time;
  const auto t = text.find('T');
  if (t == std::string::npos)
    throw std::runtime_error("Date time not in POSIX extended string format: " + iso_time);
  text[t] = ' ';
  // The blank just put in place of the T is the split point, provided no other blank comes before
  // it: "2015-03-07T09:05:01" gives "2015-03-07" and "09:05:01".
  const auto blank = text.find(' ');
  const std::string date_part = text.substr(0, blank);
  const std::string time_part = text.substr(blank + 1);
  const boost::gregorian::date date =
      boost::date_time::parse_date<boost::gregorian::date>(date_part, boost::date_time::ymd_order_iso);
  // The seconds may be left out: "12:30" is read as half past twelve.
  const boost::posix_time::time_duration time_of_day =
      boost::date_time::parse_delimited_time_duration<boost::posix_time::time_duration>(time_part);
  return boost::posix_time::ptime(date, time_of_day);
}

std::time_t epoch_time_from_iso_extended(const std::wstring& iso_time) {
  return seconds_since_epoch(time_from_iso_extended_string(utils::WideToNarrow(iso_time)));
}

std::wstring get_file_time(const std::wstring& path) {
  return file_time_text(boost::filesystem::last_write_time(utils::WideToNarrow(path)));
}

std::wstring file_time_text(std::time_t modified) {
  std::tm local{};
  // The result depends on the process's time zone. A null return means the time cannot be broken
  // down, as when the year does not fit an int.
  if (localtime_r(&modified, &local) == nullptr)
    throw std::runtime_error("Cannot break down the file's time");
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, so March 2015 arrives as 115 and 2 and is written
  // as 2015-03.
  std::snprintf(text, sizeof text, "%d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return utils::NarrowToWide(text);
}

void set_file_time(const std::wstring& path, const std::wstring& iso_time) {
  // The text is parsed before the file is touched, so a bad time leaves the old modification time
  // in place. It is read as UTC while get_file_time writes local time, so the text read back
  // differs by the zone's offset.
  const std::time_t when = seconds_since_epoch(time_from_iso_extended_string(utils::WideToNarrow(iso_time)));
  boost::filesystem::last_write_time(utils::WideToNarrow(path), when);
}

}  // namespace bramble_system
