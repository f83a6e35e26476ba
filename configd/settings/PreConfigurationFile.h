#pragma once

#include <filesystem>

#include "platform/value/Value.h"

// Pre-configuration files that administrators leave for a domain to take
// over once. Only a regular file owned by root is read: it is opened without
// following a link and without blocking, and checked on the open descriptor,
// so a link, a FIFO or a file of another owner put in its place is never
// read (a FIFO would stall the daemon). What is refused or cannot be read as
// a dictionary is removed at once.
namespace configd {

struct PreConfigurationFile {
  enum class Outcome { Absent, Refused, Unreadable, Read };
  Outcome outcome = Outcome::Absent;
  platform::Dictionary settings;  // when Read
};

PreConfigurationFile takePreConfigurationFile(const std::filesystem::path& path);
// Removes a file once taken over.
void removePreConfigurationFile(const std::filesystem::path& path);

}  // namespace configd
