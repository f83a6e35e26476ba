/*
 * Reads small files, links and folders, and reports a failed open or lookup as an empty result.
 * readSmallFile does the file access, firstLine cuts its result, and numberInFile parses that line
 * once collapsedText has stripped it. folderNames lists and sorts on its own, with naturalLess as
 * its optional order.
 */
#include "platform/profiler/ProbeFiles.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>

namespace platform::probe {

namespace fs = std::filesystem;

std::optional<std::string> readSmallFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(kMaxProbeFile, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer sets the end and fail bits, which is the normal case, so only
  // bad() counts as an error. gcount() then gives the true length.
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

std::string firstLine(const fs::path& file) {
  auto bytes = readSmallFile(file);
  if (!bytes) return {};
  std::string line = bytes->substr(0, bytes->find('\n'));
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

std::optional<std::uint64_t> numberInFile(const fs::path& file) {
  const std::string line = collapsedText(firstLine(file));
  std::uint64_t value = 0;
  // from_chars skips no blanks, hence the collapsing, and stops at the first non-digit: "512 kB"
  // gives 512, while "-1" or a value past 64 bits gives nothing.
  const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
  if (ec != std::errc() || end == line.data()) return std::nullopt;
  return value;
}

std::string linkTargetName(const fs::path& link) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(link, ec);
  return ec ? std::string() : target.filename().string();
}

namespace {

// "card9" before "card10": runs of digits compare by value.
bool naturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      const std::string_view na = std::string_view(a).substr(i, ei - i);
      const std::string_view nb = std::string_view(b).substr(j, ej - j);
      const auto trim = [](std::string_view n) {
        while (n.size() > 1 && n.front() == '0') n.remove_prefix(1);
        return n;
      };
      const std::string_view ta = trim(na), tb = trim(nb);
      // Without leading zeros the longer run is the larger number, so nothing is converted and
      // nothing can overflow: "9" precedes "10" by length, and "09" equals "9".
      if (ta.size() != tb.size()) return ta.size() < tb.size();
      if (ta != tb) return ta < tb;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

}  // namespace

std::vector<std::string> folderNames(const fs::path& folder, bool natural) {
  std::vector<std::string> names;
  std::error_code ec;
  // An error ends the loop and keeps the names read so far; a missing folder gives none.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  if (natural) {
    std::sort(names.begin(), names.end(), naturalLess);
  } else {
    std::sort(names.begin(), names.end());
  }
  return names;
}

std::string collapsedText(std::string_view text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      // A blank is only remembered here and written before the next visible character, so leading
      // and trailing ones vanish.
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

}  // namespace platform::probe
