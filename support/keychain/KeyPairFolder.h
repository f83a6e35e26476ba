#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/extensions/Error.h"
#include "platform/codec/OpenSsl.h"

namespace support {

// Private keys kept under a label, one PEM file each, readable by root
// only: a folder of mode 0700 holding files of mode 0600, each named by the
// SHA-256 of its label in hexadecimal (so any label text makes one plain
// file name). A folder or file that its owner (root, or the process's own
// user) does not keep to itself is never read or written: a key others could
// read may be known to them.
//
// The folder is an absolute system path resolved through systemPath() at
// every call. Calls may come from any thread and from several processes: a
// key is put in place only where none is (a link, which fails when one
// appeared meanwhile), so every caller ends up with the same key.
class KeyPairFolder {
 public:
  explicit KeyPairFolder(std::string folder) : folder_(std::move(folder)) {}

  const std::string& folder() const { return folder_; }
  // Where the key of `label` is kept (below the system root).
  std::filesystem::path file(std::string_view label) const;

  // The key of `label`; null with `error` set when there is none or it may
  // not be used. `missing` tells the first apart.
  platform::PkeyPtr read(std::string_view label, foundation::Error* error, bool* missing = nullptr) const;
  // The key of `label`, made (RSA, 2048 bits) when there is none.
  platform::PkeyPtr readOrCreate(std::string_view label, foundation::Error* error) const;
  // Removes the key of `label`; NO when there was none or it stays.
  bool remove(std::string_view label, foundation::Error* error) const;

 private:
  bool prepareFolder(foundation::Error* error) const;

  std::string folder_;
};

}  // namespace support
