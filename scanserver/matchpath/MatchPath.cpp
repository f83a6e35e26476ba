#include "scanserver/matchpath/MatchPath.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr std::size_t kMaxInput = 1024;
// A 1024-byte input splits into at most 512 non-empty components.
constexpr std::size_t kMaxComponents = 512;

struct Components {
  char text[kMaxInput + 1];
  const char* parts[kMaxComponents];
  std::size_t count = 0;
};

// Splits a copy of `input` (at most kMaxInput bytes) at "/", dropping the
// empty components a leading, trailing or doubled "/" leaves.
void split(const char* input, std::size_t length, Components& into) {
  std::memcpy(into.text, input, length);
  into.text[length] = '\0';
  into.count = 0;
  char* start = into.text;
  for (std::size_t i = 0; i <= length; ++i) {
    if (into.text[i] != '/' && into.text[i] != '\0') continue;
    into.text[i] = '\0';
    if (*start != '\0' && into.count < kMaxComponents) into.parts[into.count++] = start;
    start = into.text + i + 1;
  }
}

// Whether a pattern whose last component matched path component `last` (of
// `count`) covers the path.
int finalRule(std::size_t count, std::size_t last, bool folderPattern, bool childrenOnly, bool isDirectory) {
  const std::size_t rest = count - last - 1;
  // A file is not covered by a folder pattern that names the file itself.
  if (folderPattern && !isDirectory && rest == 0) return 0;
  // "//" covers only the folder's direct children.
  if (childrenOnly && !isDirectory && rest >= 2) return 0;
  return 1;
}

}  // namespace

int match_pattern(const char* pattern, const char* name) {
  if (!pattern || !name) return 0;
  const char* p = pattern;
  const char* n = name;
  while (true) {
    const char c = *p;
    if (c == '\0') return *n == '\0' ? 1 : 0;
    if (c == '?') {
      if (*n == '\0') return 0;
      ++p;
      ++n;
      continue;
    }
    if (c != '*') {
      if (*n != c) return 0;
      ++p;
      ++n;
      continue;
    }
    // A star: the shortest run first, one character longer on each failure.
    while (true) {
      if (p[1] != '\0' && *n == '\0') return 0;
      if (*n == '*') break;  // a star facing a star consumes just that character
      if (match_pattern(p + 1, n)) return 1;
      if (*n == '\0') return 0;
      ++n;
    }
    ++p;
    ++n;
  }
}

int match_path(const char* path, const char* pattern, int isDirectory) {
  if (!path || !pattern) return 0;
  const std::size_t pathLength = ::strnlen(path, kMaxInput + 1);
  const std::size_t patternLength = ::strnlen(pattern, kMaxInput + 1);
  if (pathLength > kMaxInput || patternLength > kMaxInput) return 0;
  const bool folderPattern = patternLength > 0 && pattern[patternLength - 1] == '/';
  if (isDirectory && !folderPattern) return 0;

  Components paths;
  Components patterns;
  split(path, pathLength, paths);
  split(pattern, patternLength, patterns);
  if (paths.count == 0 || patterns.count == 0) return 0;
  const bool anchored = pattern[0] == '/';
  const bool childrenOnly = std::strstr(pattern, "//") != nullptr;
  if (anchored && patterns.count > paths.count) return 0;

  std::size_t at = 0;  // position in the pattern
  for (std::size_t i = 0; i < paths.count; ++i) {
    if (at == patterns.count) {
      // Past a complete early match: this component is skipped and the
      // pattern starts again from its first component.
      at = 0;
      continue;
    }
    if (!match_pattern(patterns.parts[at], paths.parts[i])) {
      if (anchored) return 0;
      at = 0;  // the failed component is not tried again with the first one
      continue;
    }
    if (++at < patterns.count) continue;
    if (i + 1 == paths.count || folderPattern)
      return finalRule(paths.count, i, folderPattern, childrenOnly, isDirectory != 0);
    if (anchored) return 0;
  }
  return 0;
}
