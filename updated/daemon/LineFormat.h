#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace refresh {

// One argument of a status-line format: a text or a number.
struct FormatArgument {
  FormatArgument(std::string t) : text(std::move(t)) {}
  FormatArgument(const char* t) : text(t ? t : "") {}
  FormatArgument(long long n) : number(n), isNumber(true) {}
  FormatArgument(int n) : number(n), isNumber(true) {}
  std::string text;
  long long number = 0;
  bool isNumber = false;
};

// Fills the platform's placeholders: "%@" and "%s" take texts, "%d" numbers,
// each optionally numbered ("%2$@") and padded ("%02d"); "%%" is a percent
// sign. A placeholder without its argument stays as written, so a table that
// swaps or drops placeholders never reads past the arguments.
std::string formatLine(std::string_view format, const std::vector<FormatArgument>& arguments);

}  // namespace refresh
