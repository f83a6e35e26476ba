#pragma once

#include <string>

#include "updatelib/bramble/retailer/path.h"

namespace bramble {

// Guards a name that comes from outside (a catalogue, a file list) before it
// is joined to a directory of ours. Throws detailed_exception when the name is
// absolute, a drive form ("x:...") or a network form ("//server"), or when,
// joined to base, it would climb above base, either by the append rules or as
// the file system resolves the joined text (where "a//../.." climbs out).
// Back-slashes count as separators here, since some callers turn them into
// '/' later. Climbing that stays inside base ("a/../b") is allowed, and so
// is a name that resolves to base itself ("", ".", "a/.."): reads and
// listings of base are fine.
void check_contained(const path& base, const std::wstring& name);

// check_contained, and also refuses a name that resolves to base itself: for
// every operation that removes or writes, which must never hit base.
void check_contained_entry(const path& base, const std::wstring& name);

// Whether check_contained would accept the name, for reads, which answer
// "absent" instead of throwing.
bool is_contained(const path& base, const std::wstring& name);

// base with name appended, after check_contained.
path contained_path(const path& base, const std::wstring& name);

// base.file_path(name), after check_contained.
std::wstring contained_file_path(const path& base, const std::wstring& name);

// base.file_path(name), after check_contained_entry.
std::wstring contained_entry_file_path(const path& base, const std::wstring& name);

}  // namespace bramble
