#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>

namespace installer {

// When an item was made, read without following a final link: its birth
// time, or its modification time where the file system keeps no birth time.
// Nothing when the item cannot be read.
std::optional<timespec> creationDate(const std::string& path);

using CreationDateReader = std::function<std::optional<timespec>(const std::string& path)>;

}  // namespace installer
