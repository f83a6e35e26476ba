#pragma once

#include <ctime>
#include <vector>

#include "updatelib/bramble/retailer/retry.h"

namespace brambletest {

// A retry clock that only moves when it pauses or a test sets it, and
// records the pauses asked for.
class fake_clock : public retry_clock {
 public:
  std::time_t now() override { return current; }
  void pause(unsigned int seconds) override {
    pauses.push_back(seconds);
    current += seconds;
  }
  std::time_t current = 1000000;
  std::vector<unsigned int> pauses;
};

}  // namespace brambletest
