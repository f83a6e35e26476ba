#pragma once

#include <deque>
#include <iostream>
#include <string>

#include "platform/core/Mutex.h"

namespace httpserver {

// The stand-in's event lines. They go out through one writer thread, so a
// test that reads them late (a full pipe) never holds up a connection.
class Output {
 public:
  void say(std::string line) {
    platform::MutexLock lock(mutex_);
    lines_.push_back(std::move(line));
    ready_.notifyOne();
  }
  // The writer thread's body; never returns.
  void run() {
    for (;;) {
      std::deque<std::string> lines;
      {
        platform::MutexLock lock(mutex_);
        while (lines_.empty()) ready_.wait(mutex_);
        lines.swap(lines_);
      }
      for (const auto& line : lines) std::cout << line << "\n";
      std::cout.flush();  // tests read line by line
    }
  }

 private:
  platform::Mutex mutex_;
  platform::CondVar ready_;
  std::deque<std::string> lines_ QX_GUARDED_BY(mutex_);
};

Output& output();
inline void say(std::string line) { output().say(std::move(line)); }

}  // namespace httpserver
