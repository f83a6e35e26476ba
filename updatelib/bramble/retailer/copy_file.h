#pragma once

#include "updatelib/bramble/retailer/advisor.h"
#include "updatelib/bramble/retailer/file_to_sync.h"
#include "updatelib/bramble/retailer/package_source.h"

// Copies files from a source into a writable source: read in 4096-byte
// blocks, each reported to the advisor, written to a temporary file in the
// destination, optionally checked against the digest in the file's CDN name,
// and only then moved to the final name, so a short or corrupt copy never
// stands there. Source, destination and advisor are borrowed.
class copy_file {
 public:
  copy_file(const bramble::package_source* source, const bramble::mutable_package_source* destination,
            bramble::advisor* advisor, bool verify)
      : source_(source), destination_(destination), advisor_(advisor), verify_(verify) {}

  // Throws bramble::user_break_exception when the advisor refuses,
  // bramble::stream_exception when the file or the temporary file cannot be
  // opened, bramble::detailed_exception "File copy failed." {File, From, To}
  // when reading stops early or writing fails, crypto::hash_exception when
  // the digest differs (verify only; a name that is no CDN name always
  // differs). The temporary file is then deleted and the final name untouched.
  void operator()(const bramble::file_to_sync& file) const;

 private:
  const bramble::package_source* source_;
  const bramble::mutable_package_source* destination_;
  bramble::advisor* advisor_;
  bool verify_;
};
