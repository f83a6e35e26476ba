/*
 * Formats byte counts, memory sizes and clock speeds as short text, with twoDecimals shared by
 * byte counts and speeds.
 */
#include "platform/profiler/ProbeText.h"

#include <cmath>
#include <cstdio>

namespace platform::probe {

namespace {

// "%.2f" with trailing zeros (and a trailing point) dropped.
std::string twoDecimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string out = text;
  while (!out.empty() && out.back() == '0') out.pop_back();
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

}  // namespace

std::string byteCountText(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  double value = static_cast<double>(bytes);
  // Starts below the first unit; 1000 bytes or more guarantee one step, so kUnits is never indexed
  // with -1. 999999 becomes 999.999, which would round to 1000, and so moves on to "1 MB".
  int unit = -1;
  // Moves up while the rounded value would read 1000 or more (at least once).
  while (unit < 5 && std::round(value * 100) / 100 >= 1000) {
    value /= 1000;
    ++unit;
  }
  return twoDecimals(value) + " " + kUnits[unit];
}

std::string memorySizeText(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1024ull * 1024;
  constexpr std::uint64_t kGiB = kMiB * 1024;
  // Rounds up, so 15.4 binary gigabytes read "16 GB".
  if (bytes >= kGiB) return std::to_string((bytes + kGiB - 1) / kGiB) + " GB";
  return std::to_string((bytes + kMiB - 1) / kMiB) + " MB";
}

std::string frequencyText(double megahertz) {
  if (megahertz >= 1000) return twoDecimals(megahertz / 1000) + " GHz";
  // Rounding first leaves no decimals: 799.8 becomes "800.00", cut to "800".
  return twoDecimals(std::round(megahertz)) + " MHz";
}

}  // namespace platform::probe
