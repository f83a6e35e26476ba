/*
 * Turns the text of a mountinfo table into Mount records, one per usable line. Each line is split
 * at blanks first and its fields are unescaped afterwards, so an escaped blank inside a path can't
 * split it. An unreadable file gives an empty list.
 */
#include "platform/profiler/MountTable.h"

#include <sstream>

#include "platform/profiler/ProbeFiles.h"

namespace platform::probe {

namespace {

// The table writes blanks, tabs, line ends and back-slashes as \ooo.
std::string unescaped(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // With three octal digits following, "my\040disk" becomes "my disk" (octal 040 is 32); any
    // other back-slash stays as written.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

}  // namespace

std::vector<Mount> readMountTable(const std::filesystem::path& mountinfo) {
  std::vector<Mount> mounts;
  const auto text = readSmallFile(mountinfo);
  if (!text) return mounts;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    // Optional fields vary in number, so the search for "-" starts past the six fixed ones. In "25
    // 1 8:1 / / rw shared:1 - ext4 /dev/sda1 rw" it stops at word 7; word 8 is the type and word 9
    // the source.
    std::size_t separator = 6;
    while (separator < words.size() && words[separator] != "-") ++separator;
    if (words.size() < 5 || separator + 2 >= words.size()) continue;
    mounts.push_back(Mount{words[0], words[2], unescaped(words[4]), unescaped(words[separator + 2]),
                           unescaped(words[separator + 1])});
  }
  return mounts;
}

}  // namespace platform::probe
