#pragma once

#include <string>

#include "updatelib/bramble/retailer/file_package_source.h"
#include "updatelib/bramble/retailer/file_stream_source.h"

namespace bramble {

// Names a local file with the given content: the 32-digit lower-case MD5 in,
// an absolute path out.
class md5_to_path_translator {
 public:
  virtual ~md5_to_path_translator() = default;
  virtual std::wstring translate(const std::wstring& md5) const = 0;
};

// The one process-wide translator of mapped sources; not owned. Whoever
// registers one keeps it alive until unregister_translator.
void register_translator(const md5_to_path_translator* translator);
void unregister_translator();
const md5_to_path_translator* recover_translator();

}  // namespace bramble

// A file stream source whose reads fall back, for a missing CDN-named file,
// to the file the registered translator names for its MD5. exists and MD5
// read through it, so they see a translated file too.
class mapped_stream_source : public file_stream_source {
 public:
  explicit mapped_stream_source(const std::wstring& directory);

  // A missing file without a translator gives the failed stream of the
  // folder; a missing file that is no CDN name gives a pointer that holds
  // no stream.
  bramble::shared_ptr<std::istream> read_stream(const bramble::file_location& location) const override;

 protected:
  // Through read_stream, so a translated file counts.
  bool present(const bramble::file_location& location) const override;
};

// "mapped": a writable warehouse exactly like "file", read through a
// mapped_stream_source.
class mapped_package_source : public file_package_source {
 public:
  explicit mapped_package_source(const std::wstring& directory);
};

class mapped_package_source_factory : public mutable_package_source_factory {
 public:
  static const mapped_package_source_factory& instance();
  // The extra, the data and the hook are not used.
  bramble::package_source* create_package_source(const wchar_t* location, const wchar_t* extra,
                                                 const bramble::source_specific_data* data,
                                                 bramble::stream_open_hook* hook) const override;

 private:
  mapped_package_source_factory();
};
