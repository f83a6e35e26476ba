#pragma once

#include <string>

#include "updatelib/bramble/retailer/package_source.h"

namespace QU {

// True when `fetched` names an earlier time than `local`. Only texts that
// read as a timestamp and write back unchanged are compared, and only when
// both carry "Z" or neither does; anything else (equal, empty, other texts)
// is never older.
bool isOlder(const std::string& fetched, const std::string& local);

// The last-published text of the source's catalogue of that name; empty when
// it cannot be read.
std::string catalogueTimestamp(const bramble::package_source& source, const std::wstring& name);

// The "LastModified" text of a customer-file body; empty when it cannot be read.
std::string customerFileLastModified(const std::string& body);

}  // namespace QU
