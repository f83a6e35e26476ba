/*
 * Formats a message once and sends the text to the diagnostics log, and to the system log as well
 * when its category contains a level word. quarix_diagnostics_and_log does the formatting and asks
 * systemLogLevelForCategory for the level, so the category alone decides whether a line goes to
 * the system log.
 */
#include "installer/common/InstallerLog.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/diaglog/Diagnostics.h"

namespace installer {

std::optional<int> systemLogLevelForCategory(std::string_view category) {
  std::vector<std::string> words;
  std::string word;
  for (char c : category) {
    if (c == ' ') {
      words.push_back(std::move(word));
      // A moved-from string has unspecified contents, so it is emptied before the next word is
      // collected.
      word.clear();
    } else {
      word += static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    }
  }
  words.push_back(std::move(word));
  auto has = [&words](std::string_view level) {
    for (const auto& w : words)
      if (w == level) return true;
    return false;
  };
  // Table order decides, not word order: "Error info" gives the info level. Whole words are
  // compared, so "errors" gives none.
  static constexpr std::pair<const char*, int> kLevels[] = {
      {kDebugTag, platform::ASL_LEVEL_DEBUG},   {kInfoTag, platform::ASL_LEVEL_INFO},
      {kWarningTag, kWarningLevel},             {kNoticeTag, platform::ASL_LEVEL_NOTICE},
      {kErrorTag, platform::ASL_LEVEL_ERR},
  };
  for (const auto& [name, level] : kLevels)
    if (has(name)) return level;
  return std::nullopt;
}

}  // namespace installer

void quarix_diagnostics_and_log(const char* file, unsigned line, const char* category, const char* format,
                                ...) {
  if (format == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  // The first vsnprintf only measures and uses up its argument list, so the second pass needs a
  // copy.
  va_copy(again, arguments);
  int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  if (length < 0) {
    va_end(again);
    return;
  }
  std::string message(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(message.data(), message.size(), format, again);
  va_end(again);
  // Cuts off the terminating zero that vsnprintf needed room for: "abc" takes four bytes and ends
  // as three.
  message.resize(static_cast<size_t>(length));

  const char* name = file ? file : "";
  std::string_view tag = category ? category : "";
  QuarixDiagnostics(tag, "[" + std::string(name) + ":" + std::to_string(line) + "]" + message);
  if (auto level = installer::systemLogLevelForCategory(tag)) quarix_log(*level, name, line, "%s", message.c_str());
}
