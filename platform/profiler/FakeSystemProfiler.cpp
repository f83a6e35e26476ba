/*
 * Keeps a report and a question count per data type in two maps under one mutex, so a test may
 * change the answers while other threads ask.
 */
#include "platform/profiler/FakeSystemProfiler.h"

namespace profilertest {

void FakeSystemProfiler::setItems(const std::string& dataType, platform::Array items) {
  // Takes no lock here, since setReport() locks `mutex_` itself and must be called without it.
  setReport(dataType, platform::Value(platform::Array{platform::Dictionary{{"_items", std::move(items)}}}));
}

void FakeSystemProfiler::setReport(const std::string& dataType, platform::Value report) {
  platform::MutexLock lock(mutex_);
  reports_[dataType] = std::move(report);
}

void FakeSystemProfiler::remove(const std::string& dataType) {
  platform::MutexLock lock(mutex_);
  reports_.erase(dataType);
}

int FakeSystemProfiler::questions(const std::string& dataType) const {
  platform::MutexLock lock(mutex_);
  const auto it = questions_.find(dataType);
  return it == questions_.end() ? 0 : it->second;
}

std::optional<platform::Value> FakeSystemProfiler::report(std::string_view dataType, std::string* error) {
  platform::MutexLock lock(mutex_);
  // Counted before the lookup, so questions about types that were never set or were removed count
  // too.
  ++questions_[std::string(dataType)];
  const auto it = reports_.find(dataType);
  if (it == reports_.end()) {
    if (error) *error = "no such data type";
    return std::nullopt;
  }
  return it->second;
}

}  // namespace profilertest
