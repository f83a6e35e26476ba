#pragma once

#include "updatelib/bramble/retailer/advisor.h"

namespace bramble {

// An advisor that hears nothing and refuses nothing: for reads of metadata
// that report no progress.
class deaf_advisor : public advisor {
 public:
  bool started(unsigned long) override { return true; }
  void finished(const std::exception*) override {}
  bool start_file(const std::wstring&, unsigned long) override { return true; }
  void end_file(const std::wstring&, bool) override {}
  bool start_block(unsigned long) override { return true; }
  void end_block(unsigned long) override {}
};

}  // namespace bramble
