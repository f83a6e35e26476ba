#pragma once

#include <string>

// An error as the platform reports it: a domain, a code in that domain and a
// text for people. File errors use the platform's file-error codes, with the
// system's errno beside them.
namespace foundation {

struct Error {
  std::string domain;
  long code = 0;
  std::string localizedDescription;
  int posixCode = 0;  // errno behind a file error, 0 otherwise
};

inline constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";
// The platform's file-error codes.
inline constexpr long kFileNoSuchFileError = 4;
inline constexpr long kFileReadUnknownError = 256;
inline constexpr long kFileReadNoPermissionError = 257;
inline constexpr long kFileReadNoSuchFileError = 260;
inline constexpr long kFileWriteUnknownError = 512;
inline constexpr long kFileWriteNoPermissionError = 513;
inline constexpr long kFileWriteOutOfSpaceError = 640;

// The file error for an errno of a read or of a write on `path`.
Error fileReadError(int posixCode, const std::string& path);
Error fileWriteError(int posixCode, const std::string& path);

// The error as the platform prints it in a log line:
// Error Domain=<domain> Code=<code> "<description>"
std::string description(const Error& error);

// YES for the two "no such file" errors.
inline bool isNoSuchFileError(const Error& error) {
  return error.domain == kCocoaErrorDomain &&
         (error.code == kFileNoSuchFileError || error.code == kFileReadNoSuchFileError);
}

}  // namespace foundation
