/*
 * One function-local static mutex, shared by all callers, keeps concurrent lines from mixing.
 */
#include "testing/standin/StandInOutput.h"

#include <iostream>

#include "platform/core/Mutex.h"

namespace testkit {

void say(const std::string& line) {
  static platform::Mutex mutex;
  platform::MutexLock lock(mutex);
  std::cout << line << std::endl;
}

}  // namespace testkit
