/*
 * Finds the machine's serial number by reading a list of files in order and taking the first
 * usable text. The source in use is shared state behind sourceMutex; it is made on first demand
 * and can be swapped for a scope. machineSerial holds the mutex only to fetch the source and reads
 * the files after letting go.
 */
#include "platform/system/MachineSerial.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>

#include "platform/core/Mutex.h"

namespace platform {

namespace {

// Any thread asks; tests replace the source.
Mutex sourceMutex;
std::shared_ptr<const SerialNumberSource> currentSource QX_GUARDED_BY(sourceMutex);  // null: the file source

std::string trim(std::string text) {
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
  // base() of the reverse iterator points just past the last non-space character, so the erase
  // removes only the trailing space.
  text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
  return text;
}

// Null turns into the file source here, on the first request, so the caller must already hold the
// mutex.
std::shared_ptr<const SerialNumberSource> sourceLocked() QX_REQUIRES(sourceMutex) {
  if (!currentSource) currentSource = std::make_shared<FileSerialNumberSource>();
  return currentSource;
}

}  // namespace

FileSerialNumberSource::FileSerialNumberSource()
    : files_{"/sys/class/dmi/id/product_serial", "/sys/class/dmi/id/board_serial", "/etc/machine-id"} {}

FileSerialNumberSource::FileSerialNumberSource(std::vector<std::string> files) : files_(std::move(files)) {}

// Entries in the list must be lower case, since the value is lowered before the comparison. A text
// of only zeros and spaces, such as "0000 0000", also counts, and so does an empty one, for which
// all_of is true.
bool FileSerialNumberSource::isPlaceholder(const std::string& value) {
  static const std::array<const char*, 12> placeholders = {"",
                                                           "0",
                                                           "none",
                                                           "n/a",
                                                           "na",
                                                           "default string",
                                                           "not specified",
                                                           "not applicable",
                                                           "to be filled by o.e.m.",
                                                           "system serial number",
                                                           "0123456789",
                                                           "serial"};
  std::string lower;
  // tolower is undefined for negative values, hence the unsigned char parameter.
  std::transform(value.begin(), value.end(), std::back_inserter(lower),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (std::all_of(lower.begin(), lower.end(), [](char c) { return c == '0' || c == ' '; })) return true;
  return std::find(placeholders.begin(), placeholders.end(), lower) != placeholders.end();
}

std::optional<std::string> FileSerialNumberSource::serialNumber() const {
  for (const auto& file : files_) {
    std::ifstream in(file);
    // A file that is missing or not readable by this process just passes the turn to the next one.
    if (!in) continue;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) continue;
    text = trim(text);
    if (!isPlaceholder(text)) return text;
  }
  return std::nullopt;
}

const SerialNumberSource& serialNumberSource() {
  MutexLock lock(sourceMutex);
  return *sourceLocked();
}

std::optional<std::string> machineSerial() {
  // The shared pointer keeps the source alive during the read even if another thread swaps it
  // meanwhile.
  std::shared_ptr<const SerialNumberSource> source;
  {
    MutexLock lock(sourceMutex);
    source = sourceLocked();
  }
  return source->serialNumber();
}

ScopedSerialNumberSource::ScopedSerialNumberSource(std::shared_ptr<const SerialNumberSource> source) {
  MutexLock lock(sourceMutex);
  // This may be null when no source was made yet; putting null back makes the next request create
  // the file source. Nested scopes must end in reverse order, or an older source comes back too
  // early.
  previous_ = currentSource;
  currentSource = std::move(source);
}

ScopedSerialNumberSource::~ScopedSerialNumberSource() {
  MutexLock lock(sourceMutex);
  currentSource = std::move(previous_);
}

}  // namespace platform
