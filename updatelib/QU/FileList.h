#pragma once

#include <set>
#include <string>
#include <vector>

#include "updatelib/QUL/ISO8601Timestamp.h"

// The file list of a local repository, "<root>/catalogue/<name>": the time of
// the last update (UTC) on the first line, then every name a synchronise has
// placed there, one a line, in order.
namespace utils {

// Merges the names into the list, which only ever grows. Written to
// "<list>.tmp" and renamed over the list, so a process killed part-way or a
// write the disk refused leaves the previous list whole. Reports nothing.
void SaveFileList(const std::string& root, const std::string& name, const std::set<std::wstring>& names);
// The same for names in any order, repeats allowed.
void SaveFileList(const std::string& root, const std::string& name, const std::vector<std::wstring>& names);

// The names of the list added to the set and its time line read; nothing
// when the list cannot be opened.
void LoadFileList(const std::string& root, const std::string& name, std::set<std::wstring>& names,
                  ISO8601Timestamp& timestamp);

}  // namespace utils
