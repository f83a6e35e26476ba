/*
 * Moves text in and out of the record's fixed char fields: the writers cut and zero-fill, the
 * readers stop at the first zero or the field's end.
 */
#include "platform/kext/ScanInfo.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace platform::kext {

void setField(char* field, std::size_t capacity, std::string_view text) {
  // Clearing first supplies the terminating zero and wipes what a longer earlier text left behind;
  // capacity must be at least 1.
  std::memset(field, 0, capacity);
  std::memcpy(field, text.data(), std::min(text.size(), capacity - 1));
}

void setPath(scaninfo_s& record, std::string_view text) {
  setField(record.path, kPathCapacity, text);
  // The clamp keeps an enormous size from wrapping round to a small, plausible length.
  record.path_len = static_cast<std::uint32_t>(
      std::min<std::size_t>(text.size() + 1, std::numeric_limits<std::uint32_t>::max()));
}

namespace {

std::string_view fieldText(const char* field, std::size_t length) {
  return std::string_view(field, ::strnlen(field, length));
}

}  // namespace

std::string_view recordPath(const scaninfo_s& record) {
  return fieldText(record.path, std::min<std::size_t>(record.path_len, kPathCapacity));
}

std::string_view recordMountName(const scaninfo_s& record) {
  return fieldText(record.mountname, kMountNameCapacity);
}

std::string_view recordComm(const scaninfo_s& record) { return fieldText(record.comm, kCommCapacity); }

}  // namespace platform::kext
