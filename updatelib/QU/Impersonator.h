#pragma once

#include <memory>
#include <string>

#include "updatelib/bramble/retailer/package_source.h"

namespace QU {

// Would run stream openings as another account; this platform has no such
// thing, so none is ever made and a session never holds one.
class Impersonator : public bramble::stream_open_hook {
 public:
  Impersonator(const Impersonator&) = delete;
  Impersonator& operator=(const Impersonator&) = delete;
  ~Impersonator() override = default;

  void before(const std::wstring&, const std::wstring&) override {}
  void after(const std::wstring&, const std::wstring&) override {}
  void Impersonate() {}
  void Revert() {}

  static std::shared_ptr<Impersonator> Create(const std::string& /*userName*/, const std::string& /*password*/) {
    return nullptr;
  }

 protected:
  Impersonator() = default;
};

}  // namespace QU
