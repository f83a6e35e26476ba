#include "scanserver/reportthrottle/QMEReportThrottle.h"

#include <algorithm>

bool QMEReportThrottle::shouldReport(const std::string& path, platform::Date now) {
  // Every new or renewed entry goes to the back with the latest deadline, so
  // the expired ones are all at the front.
  while (!contents_.empty() && contents_.front().isExpired(now)) contents_.pop_front();
  const platform::Date deadline{now.secondsSinceReferenceDate + timeout_};
  const auto found = std::find_if(contents_.begin(), contents_.end(),
                                  [&](const timeAndString& entry) { return entry.isEqualToString(path); });
  if (found != contents_.end()) {
    timeAndString entry = std::move(*found);
    contents_.erase(found);
    entry.setDeadline(deadline);
    contents_.push_back(std::move(entry));
    return false;
  }
  contents_.push_back(timeAndString::initWithPath(path, deadline));
  return true;
}
