/*
 * Creates the log's folder and opens the file once in the constructor; each later line is
 * formatted into a fixed buffer, sent to the installer's own log, then stamped and appended.
 */
#include "installer/deployer/InstallLogFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <ctime>
#include <filesystem>

#include "installer/common/InstallerLog.h"
#include "platform/core/SystemPath.h"

namespace installer {

InstallLogFile::InstallLogFile() {
  const std::filesystem::path path = platform::systemPath("/var/log/install.log");
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  fd_.reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640));
}

void InstallLogFile::line(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  // Text beyond 2047 characters is cut; a negative result means formatting failed and drops the
  // line from both logs.
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  QUARIX_INSTALLER_LOG("install notice", "%s", text);
  if (!fd_) return;
  char stamp[64];
  const std::time_t now = std::time(nullptr);
  std::tm tm {};
  ::localtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S%z", &tm);
  const std::string out = std::string(stamp) + " StageRunner[" + std::to_string(::getpid()) + "]: " + text + "\n";
  // Stamp and text go out in one call, so another appender cannot write between them.
  [[maybe_unused]] ssize_t written = ::write(fd_.get(), out.data(), out.size());
}

}  // namespace installer
