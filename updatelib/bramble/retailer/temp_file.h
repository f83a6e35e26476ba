#pragma once

#include <ostream>
#include <string>

#include "updatelib/bramble/retailer/package_source.h"

// A numbered temporary file in a writable source: written, then moved to its
// final name, or deleted when it goes out of scope. Names are "0", "1", ...
// from one process-wide counter, so they stay unique across destinations and
// threads; they start again at "0" in every process.
class temp_file {
 public:
  // Takes the next number; creates no file yet.
  explicit temp_file(const bramble::mutable_package_source& destination);
  // Deletes the file unless it was moved into place.
  ~temp_file();
  temp_file(const temp_file&) = delete;
  temp_file& operator=(const temp_file&) = delete;

  const std::wstring& wide_relative_name() const { return name_; }
  std::string narrow_relative_name() const;
  std::wstring wide_full_name() const;
  std::string narrow_full_name() const;

  // Creates or truncates the file; bramble::stream_exception with the full
  // name when it cannot be opened.
  bramble::shared_ptr<std::ostream> write_stream() const;
  // Moves the file to a name in the destination, replacing the file there,
  // through the destination's own erase and rename: a name that leaves the
  // destination or names its folder is refused by exception.
  void rename(const std::wstring& target_name);

 private:
  const bramble::mutable_package_source* destination_;
  std::wstring name_;
};
