#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

// Files the daemon cannot use any more but must not lose (a preference file
// that no longer reads, a keychain that no longer opens) are renamed in their
// folder instead of deleted, so nothing they held is gone for good.
namespace configd {

// Renames `path` to "<path>.<why>-<YYYYmmdd-HHMMSS>" in local time ("-2",
// "-3", ... appended when that name is taken); the new path, or an empty one
// with the reason in `error` when the rename failed.
std::filesystem::path moveFileAside(const std::filesystem::path& path, std::string_view why,
                                    std::error_code* error = nullptr);

}  // namespace configd
