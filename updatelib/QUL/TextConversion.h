#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The library's only conversion between wide and narrow text: one byte per
// wide character, never through UTF-8, so bytes handed in come out unchanged.
namespace utils {

// Each byte becomes one wide character holding the byte as a signed 8-bit
// number (0x80..0xFF become -128..-1).
std::wstring NarrowToWide(const std::string& text);
// The same into an existing text, reusing its storage.
void NarrowToWide(std::string_view text, std::wstring& wide);

// Each wide character becomes one byte: its low 8 bits.
std::string WideToNarrow(const std::wstring& text);

// Single-character forms of the two conversions above.
inline wchar_t widen_char(char c) { return static_cast<wchar_t>(static_cast<signed char>(c)); }
inline char narrow_char(wchar_t c) { return static_cast<char>(static_cast<std::uint32_t>(c) & 0xFFu); }

// Decimal text of a signed 32-bit integer, '-' first when negative.
std::string IntToString(std::int32_t value);

}  // namespace utils
