/*
 * Turns an errno from a failed read or write into an error value in the Cocoa domain. The two
 * public constructors differ in their code tables and wording and share one builder, which adds
 * the path and the system's text and keeps the errno itself. A separate function formats such a
 * value for a log line.
 */
#include "foundation/extensions/Error.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace foundation {
namespace {

Error make(long code, int posixCode, const std::string& what, const std::string& path) {
  return {kCocoaErrorDomain, code, what + " \"" + path + "\": " + std::strerror(posixCode), posixCode};
}

}  // namespace

std::string description(const Error& error) {
  return "Error Domain=" + error.domain + " Code=" + std::to_string(error.code) + " \"" +
         error.localizedDescription + "\"";
}

Error fileReadError(int posixCode, const std::string& path) {
  // A missing file gives 260 here but 4 in the write table, so a test for "not found" has to
  // accept both.
  long code = posixCode == ENOENT                           ? kFileReadNoSuchFileError
              : (posixCode == EACCES || posixCode == EPERM) ? kFileReadNoPermissionError
                                                            : kFileReadUnknownError;
  return make(code, posixCode, "The file could not be read", path);
}

Error fileWriteError(int posixCode, const std::string& path) {
  long code = posixCode == ENOENT                           ? kFileNoSuchFileError
              : (posixCode == EACCES || posixCode == EPERM) ? kFileWriteNoPermissionError
              : posixCode == ENOSPC                         ? kFileWriteOutOfSpaceError
                                                            : kFileWriteUnknownError;
  return make(code, posixCode, "The file could not be written", path);
}

}  // namespace foundation
