#pragma once

#include <string>

namespace bramble {

// The process-wide language code ("uk" until set), used to choose the
// language of description texts.
class countrycode {
 public:
  static countrycode& Instance();
  const std::wstring& name() const { return code_; }
  void set(const std::wstring& code) { code_ = code; }

 private:
  countrycode() = default;
  std::wstring code_ = L"uk";
};

}  // namespace bramble
