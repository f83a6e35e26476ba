#pragma once

#include <istream>
#include <list>
#include <ostream>
#include <string>

#include "updatelib/bramble/retailer/file_location.h"
#include "updatelib/bramble/retailer/package_source.h"
#include "updatelib/bramble/retailer/shared_ptr.h"

// The byte layer under a package source: file names of one update location
// turned into streams, full names, existence tests, digests and listings.
class stream_source {
 public:
  // A file that cannot be read gives a null pointer or a failed stream.
  virtual bramble::shared_ptr<std::istream> read_stream(const bramble::file_location& location) const = 0;
  virtual bramble::shared_ptr<std::ostream> write_stream(const std::wstring& name) const = 0;
  // The full name of the file in this location (a path or a URL).
  virtual std::wstring file_name(const std::wstring& name) const = 0;
  virtual bool exists(const std::wstring& name, const bramble::folder_list& folders) const = 0;
  // Empty when the file cannot be read.
  virtual std::wstring MD5(const bramble::file_location& location) const = 0;
  virtual std::wstring root() const = 0;
  virtual ~stream_source() = default;

  // The defaults below do nothing (name: empty; log_name: name()).
  virtual void file_list(const std::wstring& folder, std::list<std::wstring>& files) const;
  virtual void erase(const std::list<std::wstring>& names) const;
  virtual void erase(const std::wstring& name) const;
  virtual void rename(const std::wstring& old_name, const std::wstring& new_name);
  virtual std::wstring name() const;
  virtual std::wstring log_name() const;
  virtual void set_stream_open_hook(bramble::stream_open_hook* hook) = 0;
  virtual void provide_source_specific_data(const bramble::source_specific_data* data) = 0;
};
