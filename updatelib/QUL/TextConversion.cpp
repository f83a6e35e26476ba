#include "updatelib/QUL/TextConversion.h"

namespace utils {

std::wstring NarrowToWide(const std::string& text) {
  std::wstring wide;
  wide.reserve(text.size());
  for (char c : text) wide.push_back(widen_char(c));
  return wide;
}

std::string WideToNarrow(const std::wstring& text) {
  std::string narrow;
  narrow.reserve(text.size());
  for (wchar_t c : text) narrow.push_back(narrow_char(c));
  return narrow;
}

std::string IntToString(std::int32_t value) { return std::to_string(value); }

}  // namespace utils
