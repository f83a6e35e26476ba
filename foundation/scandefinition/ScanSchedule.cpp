/*
 * Turns a weekly plan of weekdays and times of day into concrete moments in the local time zone,
 * and archives, restores and prints that plan. Both date queries start from candidates(), which
 * crosses the selected days with the stored times inside the week of `now`, and then differ in how
 * they treat moments already past. Dates move by changing the day number in localDate(), not by
 * adding seconds. The enabled flag does not affect the dates, so callers have to look at it
 * themselves.
 */
#include "foundation/scandefinition/ScanSchedule.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "foundation/extensions/CollectionExtensions.h"
#include "platform/archive/KeyedArchiver.h"
#include "platform/system/Calendar.h"

namespace foundation {
namespace {

// Rounds down rather than toward zero, so -0.5 becomes -1. addCalendarDays() takes its fraction
// from the same floor, which keeps it between 0 and 1.
std::time_t toTime(platform::Date date) { return static_cast<std::time_t>(std::floor(date.unixTime())); }
platform::Date toDate(std::time_t t) { return platform::Date::fromUnixTime(static_cast<double>(t)); }

// The moment of a local date and time; the parts are normalised (day 32 is
// the first of the next month).
std::optional<platform::Date> localDate(int year, int month, int day, int hour, int minute) {
  platform::LocalTimeParts parts;
  parts.year = year;
  parts.month = month;
  parts.day = day;
  parts.hour = hour;
  parts.minute = minute;
  parts.second = 0;
  auto t = platform::makeLocalTime(parts);
  if (!t) return std::nullopt;
  return toDate(*t);
}

// An hour out of range becomes 0, not the nearest limit: 24 gives 0, not 23. The test runs on the
// unsigned 64-bit value before narrowing, so a huge number cannot wrap into range.
int clampedHour(uint64_t hour) { return hour < 24 ? static_cast<int>(hour) : 0; }
int clampedMinute(uint64_t minute) { return minute < 60 ? static_cast<int>(minute) : 0; }

}  // namespace

// Raises the day number and lets localDate() normalise it: in Berlin, 25 October 2025 22:00 plus 7
// is day 32, so 1 November 22:00, which is 169 hours later.
platform::Date addCalendarDays(platform::Date date, int days) {
  platform::LocalTimeParts parts = platform::localTime(toTime(date));
  double fraction = date.unixTime() - std::floor(date.unixTime());
  auto moved = localDate(parts.year, parts.month, parts.day + days, parts.hour, parts.minute);
  // Without a calendar result the move falls back to days of exactly 86400 seconds, which can
  // shift the local hour across a daylight-saving change.
  if (!moved) return platform::Date{date.secondsSinceReferenceDate + 86400.0 * days};
  // localDate() sets the seconds to 0, so the seconds and the fraction of the original moment are
  // added back.
  return platform::Date{moved->secondsSinceReferenceDate + parts.second + fraction};
}

// ScanScheduleTime

std::shared_ptr<ScanScheduleTime> ScanScheduleTime::make(uint64_t hour, uint64_t minute) {
  auto time = std::make_shared<ScanScheduleTime>();
  time->setHour(hour);
  time->setMinute(minute);
  return time;
}

void ScanScheduleTime::setTime(platform::Date date) {
  platform::LocalTimeParts parts = platform::localTime(toTime(date));
  setHour(static_cast<uint64_t>(parts.hour));
  setMinute(static_cast<uint64_t>(parts.minute));
}

std::optional<platform::Date> ScanScheduleTime::time(platform::Date now) const {
  platform::LocalTimeParts today = platform::localTime(toTime(now));
  return localDate(today.year, today.month, today.day, clampedHour(hour()), clampedMinute(minute()));
}

std::string ScanScheduleTime::description() const {
  auto t = time();
  if (!t) return "(null)";
  platform::LocalTimeParts parts = platform::localTime(toTime(*t));
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", parts.hour, parts.minute, parts.second);
  return text;
}

void ScanScheduleTime::encodeWithCoder(platform::KeyedArchiver& coder) const {
  // The stored numbers are archived as they are; 25 stays 25 and is reduced to 0 only when a time
  // is built.
  coder.encodeInt64("hour", static_cast<int64_t>(hour()));
  coder.encodeInt64("minute", static_cast<int64_t>(minute()));
}

std::shared_ptr<ScanScheduleTime> ScanScheduleTime::initWithCoder(platform::KeyedUnarchiver& coder) {
  return make(static_cast<uint64_t>(coder.decodeInt64("hour")),
              static_cast<uint64_t>(coder.decodeInt64("minute")));
}

// ScanSchedule

const std::vector<std::string>& ScanSchedule::weekdayNames() {
  // The order matters: candidates() uses the index as the number of days after Sunday. The names
  // are also the keys of days_.
  static const std::vector<std::string> names = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                 "Thursday", "Friday", "Saturday"};
  return names;
}

ScanSchedule::ScanSchedule() {
  for (const std::string& day : weekdayNames()) days_.set(day, false);
}

platform::Date ScanSchedule::beginningOfWeek(platform::Date now) const {
  platform::LocalTimeParts parts = platform::localTime(toTime(now));
  // Weekday 1 is Sunday, so Wednesday 11 June goes back 3 days to the 8th. The day may drop below
  // 1: Wednesday 1 October 2025 gives day -2, which is 28 September.
  auto start = localDate(parts.year, parts.month, parts.day - (parts.weekday - 1), 0, 0);
  return start.value_or(now);
}

std::vector<platform::Date> ScanSchedule::candidates(platform::Date now) const {
  std::vector<platform::Date> out;
  if (times_.empty()) return out;
  platform::LocalTimeParts week = platform::localTime(toTime(beginningOfWeek(now)));
  const auto& names = weekdayNames();
  for (size_t index = 0; index < names.size(); ++index) {
    const platform::Value* selected = days_.find(names[index]);
    // A weekday missing from the dictionary counts as not selected, which matters after decoding,
    // where the seven names may be absent.
    if (!selected || !selected->boolValue()) continue;
    for (const auto& time : times_) {
      if (!time || !time->time(now)) continue;
      // Days are counted in the calendar, so a week across a daylight-saving
      // change still puts every run at its local time.
      auto date = localDate(week.year, week.month, week.day + static_cast<int>(index),
                            clampedHour(time->hour()), clampedMinute(time->minute()));
      if (date) out.push_back(*date);
    }
  }
  return out;
}

// Relies on ascending order to stop at the first later moment. The comparison is strict, so a run
// due exactly at `now` is passed over.
std::optional<platform::Date> ScanSchedule::nextExecutionDate(platform::Date now) const {
  std::vector<platform::Date> dates = candidates(now);
  if (dates.empty()) return std::nullopt;
  std::sort(dates.begin(), dates.end());
  for (const platform::Date& date : dates) {
    if (date > now) return date;
  }
  // Nothing is left this week, so the earliest run of the week, moved seven calendar days, is the
  // next one.
  return addCalendarDays(dates.front(), kDaysInWeek);
}

std::vector<platform::Date> ScanSchedule::allExecutionDates(platform::Date now) const {
  std::vector<platform::Date> dates = candidates(now);
  for (platform::Date& date : dates) {
    // A run due exactly at `now` keeps its date here. Moving the past ones upsets the order, so
    // sorting has to come afterwards.
    if (date < now) date = addCalendarDays(date, kDaysInWeek);
  }
  std::sort(dates.begin(), dates.end());
  return dates;
}

platform::Dictionary ScanSchedule::dictionaryRepresentation() const {
  platform::Dictionary out;
  out.set("scan schedule", enabled_ ? "enabled" : "disabled");
  platform::Array selected;
  for (const auto& [day, value] : days_) {
    if (value.boolValue()) selected.push_back(day);
  }
  if (!selected.empty()) out.set("days", NSArrayExtensions::singleLineDescription(selected));
  if (!times_.empty()) {
    platform::Array texts;
    for (const auto& time : times_) texts.push_back(time ? time->description() : std::string("(null)"));
    out.set("times", NSArrayExtensions::singleLineDescription(texts));
  }
  if (lastScanned_) {
    std::time_t t = toTime(*lastScanned_);
    std::tm local{};
    localtime_r(&t, &local);
    char text[64];
    size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
    out.set("last scanned", std::string(text, n));
  }
  return out;
}

std::string ScanSchedule::description() const {
  return NSDictionaryExtensions::compactDescription(dictionaryRepresentation());
}

void ScanSchedule::encodeWithCoder(platform::KeyedArchiver& coder) const {
  coder.encodeBool("enabled", enabled_);
  coder.encodeObject("days", platform::Value(days_), platform::Mutability::Mutable);
  coder.encodeArray("times", times_, platform::Mutability::Mutable);
  coder.encodeObject("lastscanned", lastScanned_ ? platform::Value(*lastScanned_) : platform::Value());
}

std::shared_ptr<ScanSchedule> ScanSchedule::initWithCoder(platform::KeyedUnarchiver& coder) {
  // Starts without the seven NO entries of the default constructor, so the days hold just what the
  // archive supplied.
  auto schedule = std::make_shared<ScanSchedule>(Zeroed{});
  schedule->setScanScheduleEnabled(coder.decodeBool("enabled"));
  if (auto days = coder.decodeDictionary("days")) schedule->setDays(std::move(*days));
  if (auto times = coder.decodeArrayOf<ScanScheduleTime>("times")) schedule->setTimes(std::move(*times));
  schedule->setScanLastScanned(coder.decodeDate("lastscanned"));
  return schedule;
}

}  // namespace foundation
