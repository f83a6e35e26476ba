#pragma once

#include <map>
#include <string>

#include "platform/core/Mutex.h"
#include "platform/profiler/SystemProfiler.h"

namespace profilertest {

// A profiler answering what the test set, per data type, and counting the
// questions. Any thread.
class FakeSystemProfiler : public platform::SystemProfiler {
 public:
  // The report of a type: {"_items": items} as its only element.
  void setItems(const std::string& dataType, platform::Array items) QX_EXCLUDES(mutex_);
  // Any report, exactly as given.
  void setReport(const std::string& dataType, platform::Value report) QX_EXCLUDES(mutex_);
  void remove(const std::string& dataType) QX_EXCLUDES(mutex_);
  int questions(const std::string& dataType) const QX_EXCLUDES(mutex_);

  std::optional<platform::Value> report(std::string_view dataType, std::string* error) override
      QX_EXCLUDES(mutex_);

 private:
  mutable platform::Mutex mutex_;
  std::map<std::string, platform::Value, std::less<>> reports_ QX_GUARDED_BY(mutex_);
  std::map<std::string, int, std::less<>> questions_ QX_GUARDED_BY(mutex_);
};

}  // namespace profilertest
