#pragma once

#include <deque>
#include <string>

#include "platform/value/Value.h"

// One suppressed path and until when it stays suppressed.
class timeAndString {
 public:
  timeAndString(std::string path, platform::Date deadline) : path_(std::move(path)), deadline_(deadline) {}
  static timeAndString initWithPath(std::string path, platform::Date deadline) {
    return timeAndString(std::move(path), deadline);
  }

  // Later than the deadline (the deadline itself is not expired).
  bool isExpired(platform::Date date) const { return date > deadline_; }
  bool isEqualToString(const std::string& text) const { return text == path_; }

  const std::string& path() const { return path_; }
  platform::Date deadline() const { return deadline_; }
  void setDeadline(platform::Date deadline) { deadline_ = deadline; }

 private:
  std::string path_;
  platform::Date deadline_;
};

// Suppresses repeated threat reports of one path: a path is reported again
// only once it has not come up for `timeout` seconds.
//
// Takes no lock: its owner serialises every call.
class QMEReportThrottle {
 public:
  QMEReportThrottle() : QMEReportThrottle(2.0) {}
  explicit QMEReportThrottle(double timeout) : timeout_(timeout) {}

  // True: report the path now. False: it came up within the time-out of its
  // last appearance, whose deadline moves on to `now` plus the time-out.
  bool shouldReport(const std::string& path, platform::Date now);

  double timeout() const { return timeout_; }
  // Oldest deadline first.
  const std::deque<timeAndString>& contents() const { return contents_; }

 private:
  double timeout_;
  std::deque<timeAndString> contents_;
};
