#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/archive/Archivable.h"
#include "platform/archive/KeyedUnarchiver.h"
#include "platform/value/Value.h"

// When a scan runs: days of the week and times of the day, in the local
// calendar (Gregorian, the process's time zone; weekday 1 is Sunday).
namespace foundation {

inline constexpr int kDaysInWeek = 7;

// A time of day. Hours above 23 and minutes above 59 read as 0 wherever a
// time is built from them.
class ScanScheduleTime : public platform::Archivable {
 public:
  static std::shared_ptr<ScanScheduleTime> make(uint64_t hour = 0, uint64_t minute = 0);

  uint64_t hour() const { return hour_; }
  void setHour(uint64_t hour) { hour_ = hour; }
  uint64_t minute() const { return minute_; }
  void setMinute(uint64_t minute) { minute_ = minute; }
  // Takes hour and minute of the moment in the local time zone.
  void setTime(platform::Date date);
  // Today (the day of `now`) at the stored hour and minute, seconds 0.
  std::optional<platform::Date> time(platform::Date now = platform::Date::now()) const;
  // The time as "HH:mm:ss".
  std::string description() const;

  std::string archiveClassName() const override { return "ScanScheduleTime"; }
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  static std::shared_ptr<ScanScheduleTime> initWithCoder(platform::KeyedUnarchiver& coder);

 private:
  std::atomic<uint64_t> hour_{0};
  std::atomic<uint64_t> minute_{0};
};

using ScanScheduleTimes = std::vector<std::shared_ptr<ScanScheduleTime>>;

class ScanSchedule : public platform::Archivable {
 public:
  // The weekday names in calendar order (index 0 is Sunday).
  static const std::vector<std::string>& weekdayNames();

  // Disabled, the seven days all NO, no times.
  ScanSchedule();
  static std::shared_ptr<ScanSchedule> make() { return std::make_shared<ScanSchedule>(); }

  bool scanScheduleEnabled() const { return enabled_; }
  void setScanScheduleEnabled(bool enabled) { enabled_ = enabled; }
  // Weekday name -> boolean.
  platform::Dictionary& days() { return days_; }
  const platform::Dictionary& days() const { return days_; }
  void setDays(platform::Dictionary days) { days_ = std::move(days); }
  ScanScheduleTimes& times() { return times_; }
  const ScanScheduleTimes& times() const { return times_; }
  void setTimes(ScanScheduleTimes times) { times_ = std::move(times); }
  const std::optional<platform::Date>& scanLastScanned() const { return lastScanned_; }
  void setScanLastScanned(std::optional<platform::Date> date) { lastScanned_ = date; }

  // The start (00:00) of the week of `now`, which begins on Sunday.
  platform::Date beginningOfWeek(platform::Date now = platform::Date::now()) const;
  // The first selected day and time after `now`; when this week has none
  // left, the earliest one a calendar week later. Nothing without a selected
  // day or a time.
  std::optional<platform::Date> nextExecutionDate(platform::Date now = platform::Date::now()) const;
  // Every selected day and time of the week, those already past moved a
  // calendar week later, in ascending order.
  std::vector<platform::Date> allExecutionDates(platform::Date now = platform::Date::now()) const;

  // "scan schedule", and "days", "times", "last scanned" when set.
  platform::Dictionary dictionaryRepresentation() const;
  std::string description() const;

  std::string archiveClassName() const override { return "ScanSchedule"; }
  void encodeWithCoder(platform::KeyedArchiver& coder) const override;
  static std::shared_ptr<ScanSchedule> initWithCoder(platform::KeyedUnarchiver& coder);

 private:
  struct Zeroed {};

 public:
  // A schedule with every property empty, as decoding starts from.
  explicit ScanSchedule(Zeroed) {}

 private:
  // Candidate dates of this week, unsorted.
  std::vector<platform::Date> candidates(platform::Date now) const;

  bool enabled_ = false;
  platform::Dictionary days_;
  ScanScheduleTimes times_;
  std::optional<platform::Date> lastScanned_;
};

// The same local time of day `days` calendar days later (a day across a
// daylight-saving change is 23 or 25 hours long).
platform::Date addCalendarDays(platform::Date date, int days);

}  // namespace foundation
