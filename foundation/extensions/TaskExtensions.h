#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Running a command to its end and keeping the tail of its output (the task
// class's extension). A Task runs once: a task that already has a launch path
// is refused.
namespace foundation::NSTaskExtensions {

inline constexpr unsigned kMaximumStdOutBufferSize = 32000;
inline constexpr unsigned kMaximumStdErrBufferSize = 1000;

class Task {
 public:
  const std::optional<std::string>& launchPath() const { return launchPath_; }
  const std::vector<std::string>& arguments() const { return arguments_; }

  // Runs the program with the arguments and waits for it to end (not for a
  // process it leaves in the background, even one holding its output). YES
  // when it ran and ended with status 0. The status is the exit code (the signal number when a
  // signal ended it), -1 when it could not be started; the texts are the last
  // 32000 / 1000 characters of standard output / error. Any out-argument may
  // be null; none is written when the task is refused.
  bool launchTask(const std::optional<std::string>& path,
                  const std::optional<std::vector<std::string>>& arguments, std::string* standardOutput,
                  std::string* standardError, std::optional<int>* statusCode);

 private:
  std::optional<std::string> launchPath_;
  std::vector<std::string> arguments_;
};

// Appends the data, read as UTF-8 text (malformed bytes become U+FFFD), to the
// string, then drops characters from the front until at most `keep` remain.
// Does nothing when the data or the string is nil or `keep` is 0.
void appendData(std::optional<std::string_view> data, std::string* mutableString, size_t keep);

}  // namespace foundation::NSTaskExtensions
