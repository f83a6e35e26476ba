#pragma once

#include <cstdint>
#include <string>

#include "updatelib/bramble/retailer/exception.h"

namespace bramble {

// What a download may take, install settings of group "update" read at every
// use (whole numbers as text; a missing, malformed or zero value gives the
// default):
//   "MaxDocumentBytes"      a document held whole (catalogue, version list,
//                           signature, customer file), 16 MiB
//   "MinTransferRate"       bytes per second a transfer must average ...
//   "MinTransferRateWindow" ... over this many seconds, 1024 over 60
//   "MaxTransferSeconds"    the longest a transfer may last, 3600
// A payload is further bounded by its declared size (copy_file).
inline constexpr const char* kDownloadBoundsGroup = "update";

struct download_bounds {
  std::uint64_t max_document_bytes;
  long min_transfer_rate;
  long min_transfer_rate_window;
  long max_transfer_seconds;

  // The settings as they are now.
  static download_bounds current();

  // Texts naming each bound, for the errors that report a breach.
  std::string document_bound_text() const;
  std::string rate_bound_text() const;
  std::string duration_bound_text() const;
};

// The largest declared size a document may give a file: 2^53, the largest
// whole number every reader of the catalogue holds exactly.
inline constexpr std::uint64_t kMaxDeclaredSize = std::uint64_t{1} << 53;

// A declared size as a document writes it: only decimal digits, at most
// kMaxDeclaredSize. Throws bramble::detailed_exception "Declared size out of
// range." {Size} otherwise, which refuses the document.
std::uint64_t parse_declared_size(const std::string& text);

// A download went past one of its bounds: the message names the bound and
// the details say which file.
class bound_exception : public detailed_exception {
 public:
  bound_exception(const std::string& bound, const std::wstring& file);
};

}  // namespace bramble
