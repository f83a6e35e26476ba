#pragma once

#include <optional>
#include <string_view>

#include "foundation/logger/Logger.h"

// The installer's logging: every line goes to the diagnostics log under its
// category, and also to the system log when the category names a level.
// A category is a text of blank-separated words ("install debug").

inline constexpr const char kDebugTag[] = "debug";
inline constexpr const char kInfoTag[] = "info";
inline constexpr const char kWarningTag[] = "warning";
inline constexpr const char kNoticeTag[] = "notice";
inline constexpr const char kErrorTag[] = "error";

namespace installer {

inline constexpr int kWarningLevel = 4;

// The system-log level a category asks for: the first of debug, info,
// warning, notice, error among its words (any case); none without one.
std::optional<int> systemLogLevelForCategory(std::string_view category);

}  // namespace installer

// Writes "[file:line]message" to the diagnostics log under the category, and
// "[file:line] message" to the calling thread's system-log client at the
// category's level. The message is passed on as text, so a "%" in it stays.
// Nothing is written when the message cannot be formatted.
void quarix_diagnostics_and_log(const char* file, unsigned line, const char* category, const char* format,
                                ...) __attribute__((format(printf, 4, 5)));

// QUARIX_INSTALLER_LOG("install debug", "Checking for installer at %s", path)
#define QUARIX_INSTALLER_LOG(category, ...) \
  ::quarix_diagnostics_and_log(::quarix_srcbasename(__FILE__), __LINE__, (category), __VA_ARGS__)
