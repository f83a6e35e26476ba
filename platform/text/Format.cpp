/*
 * Expands placeholders in one pass over the format, copying other text as it goes. Each
 * placeholder is parsed into a cleaned printf specification, an argument index and a conversion
 * letter. The caller's format never reaches snprintf itself: the specification is rebuilt from
 * accepted characters and given a conversion that matches the C type passed.
 */
#include "platform/text/Format.h"

#include <cstdio>

namespace platform::text {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// `spec` comes without length or conversion, which are added here to suit the value: "%02" becomes
// "%02lld" for an integer. A real given for an integer loses its fraction, so 2.9 gives 2.
std::string printfOne(const std::string& spec, const FormatArgument& argument, char conversion) {
  char buffer[512];
  if (conversion == 'f' || conversion == 'g' || conversion == 'e') {
    double v = 0;
    if (const double* d = std::get_if<double>(&argument)) v = *d;
    else if (const std::int64_t* i = std::get_if<std::int64_t>(&argument)) v = static_cast<double>(*i);
    else return std::get<std::string>(argument);
    std::snprintf(buffer, sizeof buffer, (spec + conversion).c_str(), v);
    return buffer;
  }
  long long v = 0;
  if (const std::int64_t* i = std::get_if<std::int64_t>(&argument)) v = *i;
  else if (const double* d = std::get_if<double>(&argument)) v = static_cast<long long>(*d);
  else return std::get<std::string>(argument);
  // A negative number wraps modulo 2^64: -1 is written as 18446744073709551615.
  if (conversion == 'u') {
    std::snprintf(buffer, sizeof buffer, (spec + "llu").c_str(), static_cast<unsigned long long>(v));
  } else {
    std::snprintf(buffer, sizeof buffer, (spec + "lld").c_str(), v);
  }
  return buffer;
}

std::string asText(const FormatArgument& argument) {
  if (const std::string* s = std::get_if<std::string>(&argument)) return *s;
  if (const std::int64_t* i = std::get_if<std::int64_t>(&argument)) return std::to_string(*i);
  char buffer[64];
  // "%g" keeps six significant digits, so 1234567.0 gives "1.23457e+06".
  std::snprintf(buffer, sizeof buffer, "%g", std::get<double>(argument));
  return buffer;
}

}  // namespace

std::string formatString(std::string_view format, const std::vector<FormatArgument>& arguments) {
  std::string out;
  size_t sequential = 0;
  size_t i = 0;
  while (i < format.size()) {
    if (format[i] != '%') {
      out += format[i++];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    // %[n$][flags][width][.precision][length]conversion
    size_t j = i + 1;
    // Digits are a position only when "$" follows. Otherwise `j` has not moved, and the digits of
    // "%02d" are read again below as flag and width.
    size_t position = 0;
    size_t k = j;
    while (k < format.size() && isDigit(format[k])) position = position * 10 + (format[k++] - '0');
    if (k < format.size() && format[k] == '$' && position > 0 && k > j) {
      j = k + 1;
    } else {
      position = 0;
    }
    // Collects flags, width and precision only; the position and the length letters are left out
    // because snprintf gets a length of our own.
    std::string spec = "%";
    while (j < format.size() && std::string_view("-+ #0").find(format[j]) != std::string_view::npos)
      spec += format[j++];
    while (j < format.size() && isDigit(format[j]) && spec.size() < 8) spec += format[j++];
    if (j < format.size() && format[j] == '.') {
      spec += format[j++];
      while (j < format.size() && isDigit(format[j]) && spec.size() < 12) spec += format[j++];
    }
    while (j < format.size() && (format[j] == 'l' || format[j] == 'h' || format[j] == 'q' || format[j] == 'z'))
      ++j;
    // Only the "%" is written and the scan resumes right after it, so a real placeholder further
    // on is still found. A "%" at the very end lands here too.
    if (j >= format.size() || std::string_view("@sdiufgeDU").find(format[j]) == std::string_view::npos) {
      // Not a placeholder: the "%" is text.
      out += format[i++];
      continue;
    }
    const char conversion = format[j];
    // A numbered placeholder does not advance the sequence: "%2$@ %@" takes the second argument,
    // then the first.
    const size_t index = position > 0 ? position - 1 : sequential++;
    const std::string_view written = format.substr(i, j + 1 - i);
    i = j + 1;
    if (index >= arguments.size()) {
      out += written;
      continue;
    }
    const FormatArgument& argument = arguments[index];
    switch (conversion) {
      case '@':
      case 's':
        out += asText(argument);
        break;
      case 'u':
      case 'U':
        out += printfOne(spec, argument, 'u');
        break;
      case 'f':
      case 'g':
      case 'e':
        out += printfOne(spec, argument, conversion);
        break;
      default:
        // Takes "d", "i" and "D".
        out += printfOne(spec, argument, 'd');
        break;
    }
  }
  return out;
}

}  // namespace platform::text
