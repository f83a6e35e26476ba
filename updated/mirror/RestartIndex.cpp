/*
 * Keeps a plain text record of transferred files that can be read back into an entry set. The
 * append side writes one whole line per call and the read side takes lines until one fails to
 * parse, so both must agree on the field order and the length limit.
 */
#include "updated/mirror/RestartIndex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <fstream>


namespace refresh::mirror {
namespace {

bool unsignedNumber(std::string_view text, std::uint32_t& value) {
  if (text.empty()) return false;
  // The whole text must be digits that fit 32 bits: "12x", "-1" and "4294967296" are all refused.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// "path,check,size": the path keeps any comma of its own, the numbers are
// the last two fields.
std::optional<CatalogueEntry> parseLine(const std::string& line) {
  // Searching from the right splits "a,b.ver,7,90" into the path "a,b.ver", check value 7 and size
  // 90. A comma at position 0 is refused before second - 1 could wrap round.
  const auto second = line.rfind(',');
  if (second == std::string::npos || second == 0) return std::nullopt;
  const auto first = line.rfind(',', second - 1);
  if (first == std::string::npos || first == 0) return std::nullopt;
  CatalogueEntry entry;
  entry.path = line.substr(0, first);
  if (!unsignedNumber(std::string_view(line).substr(first + 1, second - first - 1), entry.checksum) ||
      !unsignedNumber(std::string_view(line).substr(second + 1), entry.size))
    return std::nullopt;
  return entry;
}

}  // namespace

bool readRestartIndex(const std::string& path, EntrySet& entries) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    // Entries read before a bad line stay in the set, and stopping there still counts as success.
    if (line.size() > kMaxRestartLine) break;
    auto entry = parseLine(line);
    if (!entry) break;
    entries.insert(std::move(*entry));
  }
  return !in.bad();
}

bool appendRestartIndex(const std::string& path, const CatalogueEntry& entry) {
  const std::string line =
      entry.path + "," + std::to_string(entry.checksum) + "," + std::to_string(entry.size) + "\n";
  // The extra one is the newline, which getline strips before the reader applies the same limit. A
  // longer line would make the reader stop and miss all later entries.
  if (line.size() > kMaxRestartLine + 1) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  // The mode whatever the process's mask (the mask is process-wide: never changed here).
  (void)::fchmod(fd, 0644);
  const ssize_t written = ::write(fd, line.data(), line.size());
  const bool closed = ::close(fd) == 0;
  return written == static_cast<ssize_t>(line.size()) && closed;
}

}  // namespace refresh::mirror
