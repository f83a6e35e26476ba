/*
 * Converts between narrow and wide text one character at a time, so both sides have the same
 * length.
 */
#include "updatelib/QUL/TextConversion.h"

namespace utils {

std::wstring NarrowToWide(const std::string& text) {
  std::wstring wide;
  NarrowToWide(text, wide);
  return wide;
}

void NarrowToWide(std::string_view text, std::wstring& wide) {
  // Sized first because the loop assigns by index. Longer old contents are cut off.
  wide.resize(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) wide[i] = widen_char(text[i]);
}

std::string WideToNarrow(const std::wstring& text) {
  std::string narrow(text.size(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) narrow[i] = narrow_char(text[i]);
  return narrow;
}

std::string IntToString(std::int32_t value) { return std::to_string(value); }

}  // namespace utils
