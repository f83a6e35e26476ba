/*
 * Turns version numbers into text and back, and orders them by major, then minor. Reading cuts one
 * word at its first dot and passes both parts to a digit parser that caps large numbers instead of
 * wrapping. The constant with both parts at the maximum is the one version printed and read as a
 * word instead of numbers.
 */
#include "updatelib/bramble/retailer/package_version.h"

#include <limits>

namespace bramble {

namespace {

// The leading decimal digits of the text; 0 without any, the largest value
// when they do not fit.
std::uint32_t leading_number(const std::string& text) {
  constexpr std::uint64_t largest = std::numeric_limits<std::uint32_t>::max();
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so value is at most 4294967295 before the next multiplication and
    // the 64-bit sum can't wrap, however long the text is.
    if (value > largest) return static_cast<std::uint32_t>(largest);
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

package_version::package_version(std::istream& in) { read_me(in); }

const package_version& package_version::latest() {
  static const package_version version(std::numeric_limits<std::uint32_t>::max(),
                                       std::numeric_limits<std::uint32_t>::max());
  return version;
}

const package_version& package_version::invalid() {
  static const package_version version;
  return version;
}

bool package_version::operator<(const package_version& other) const {
  if (major != other.major) return major < other.major;
  return minor < other.minor;
}

int package_version::compare(const package_version& other) const {
  if (major != other.major) return major > other.major ? 3 : 0;
  if (minor != other.minor) return minor > other.minor ? 2 : 0;
  return 1;
}

std::ostream& package_version::print_me(std::ostream& out) const {
  // Equality ignores the label, so a labelled version with both parts at the maximum prints the
  // same word.
  if (*this == latest()) return out << "Latest";
  return out << major << '.' << minor;
}

std::istream& package_version::read_me(std::istream& in) {
  std::string word;
  if (!(in >> word)) return in;  // nothing to read: the version stays
  if (word == "Latest") {
    *this = latest();
    return in;
  }
  const auto dot = word.find('.');
  if (dot == std::string::npos) {
    *this = invalid();
    return in;
  }
  // For "1.2.3" the parts are "1" and "2.3"; the second stops at its own dot and gives 2. The
  // label isn't touched here, unlike the whole-object assignments above.
  major = leading_number(word.substr(0, dot));
  minor = leading_number(word.substr(dot + 1));
  return in;
}

}  // namespace bramble
