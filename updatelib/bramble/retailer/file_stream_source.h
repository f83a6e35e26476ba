#pragma once

#include "platform/codec/UniqueFd.h"
#include "updatelib/bramble/retailer/path.h"
#include "updatelib/bramble/retailer/stream_source.h"

// Opens a file for reading by its full path.
using open_function = bramble::shared_ptr<std::istream> (*)(const std::wstring& path);

// bramble_system::read_stream: a failed stream, never an exception, for a
// file that cannot be opened.
bramble::shared_ptr<std::istream> open_read_stream(const std::wstring& path);

// A stream source over a local folder, named "file|<root>|".
class file_stream_source : public stream_source {
 public:
  // The extra text of the source name is accepted and not used.
  file_stream_source(const std::wstring& root, const std::wstring& extra, open_function open,
                     bramble::stream_open_hook* hook);

  // Reads call the hook's before and after with "file" and the full path;
  // an exception of the open function passes out without after. A relative
  // name that would leave the root gives a null stream and a log line.
  bramble::shared_ptr<std::istream> read_stream(const bramble::file_location& location) const override;
  // Truncates; no folder is created. Writes, erases and renames refuse, by
  // exception, a name that leaves the root or names the root itself.
  bramble::shared_ptr<std::ostream> write_stream(const std::wstring& name) const override;
  std::wstring file_name(const std::wstring& name) const override;
  // Tries "<folder>/<name>" (just the name for an empty folder) in order,
  // each as present answers; false for an empty list. Never throws.
  bool exists(const std::wstring& name, const bramble::folder_list& folders) const override;
  std::wstring MD5(const bramble::file_location& location) const override;
  std::wstring root() const override;

  // Appends every file below the folder, relative to the root.
  void file_list(const std::wstring& folder, std::list<std::wstring>& files) const override;
  // Deletes in order; the first failure throws and stops the rest.
  void erase(const std::list<std::wstring>& names) const override;
  // A missing file is no error.
  void erase(const std::wstring& name) const override;
  void rename(const std::wstring& old_name, const std::wstring& new_name) override;
  std::wstring name() const override;
  void set_stream_open_hook(bramble::stream_open_hook* hook) override;
  void provide_source_specific_data(const bramble::source_specific_data* data) override;

 protected:
  // A regular file at the location (after links), by stat; read through
  // read_stream instead when a hook watches the opens, the source opens by
  // a function of its own, or the name leaves the root. Relative names are
  // looked up from the root opened once (asked for every file of every
  // package: the root's own levels are not walked again each time).
  virtual bool present(const bramble::file_location& location) const;

 private:
  // The full name of an entry that may be written or removed.
  std::wstring entry_name(const std::wstring& name) const;

  bramble::path root_;
  open_function open_;
  bramble::stream_open_hook* hook_;
  // The root as first found by present(); none until it exists.
  mutable platform::UniqueFd root_fd_;
};
