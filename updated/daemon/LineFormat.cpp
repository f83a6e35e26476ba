/*
 * Expands status-line templates in one left-to-right pass. The index stays on a percent sign while
 * a second index looks ahead through position, padding and letter, so text that turns out not to
 * be a placeholder can still be copied as written.
 */
#include "updated/daemon/LineFormat.h"

#include <string>

namespace refresh {

// The argument's own type decides how it is rendered, not the letter. Numbered placeholders leave
// the running counter alone: "%2$@ %@" takes the second argument, then the first.
std::string formatLine(std::string_view format, const std::vector<FormatArgument>& arguments) {
  std::string out;
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    std::size_t j = i + 1;
    std::size_t position = 0;
    std::size_t k = j;
    while (k < format.size() && format[k] >= '0' && format[k] <= '9') ++k;
    // At most three digits count as a position, which keeps stoul in range.
    if (k > j && k - j <= 3 && k < format.size() && format[k] == '$') {
      position = std::stoul(std::string(format.substr(j, k - j)));
      j = k + 1;
    }
    bool zero = false;
    if (j < format.size() && format[j] == '0') {
      zero = true;
      ++j;
    }
    int width = 0;
    while (j < format.size() && format[j] >= '0' && format[j] <= '9' && width < 100) {
      width = width * 10 + (format[j] - '0');
      ++j;
    }
    if (j >= format.size() || (format[j] != '@' && format[j] != 's' && format[j] != 'd')) {
      out += c;
      ++i;
      continue;
    }
    const std::size_t index = position ? position - 1 : next++;
    if (index >= arguments.size()) {
      out.append(format.substr(i, j + 1 - i));
      i = j + 1;
      continue;
    }
    const FormatArgument& argument = arguments[index];
    std::string text = argument.isNumber ? std::to_string(argument.number) : argument.text;
    if (static_cast<int>(text.size()) < width) {
      const std::size_t pad = static_cast<std::size_t>(width) - text.size();
      // Zeros go after the sign: -5 under "%03d" gives "-05".
      if (zero && argument.isNumber && !text.empty() && text[0] == '-') {
        text.insert(1, pad, '0');
      } else {
        text.insert(0, pad, zero && argument.isNumber ? '0' : ' ');
      }
    }
    out += text;
    i = j + 1;
  }
  return out;
}

}  // namespace refresh
