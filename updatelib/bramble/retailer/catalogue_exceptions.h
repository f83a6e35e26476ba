#pragma once

#include <string>

#include "updatelib/bramble/retailer/exception.h"

namespace bramble {

// "Couldn't create catalogue <file name>": the top-level document could not
// be read, or names no catalogue or signature document.
class catalogue_exception : public exception {
 public:
  explicit catalogue_exception(const std::wstring& file_name);
};

// "Couldn't find product <rigid name>".
class missing_product_exception : public exception {
 public:
  explicit missing_product_exception(const std::wstring& rigid_name);
};

// "Can't find version <major> of <product name>".
class version_exception : public exception {
 public:
  version_exception(int major, const std::wstring& product_name);
};

// "Can't open version file for <document name>".
class version_file_exception : public exception {
 public:
  explicit version_file_exception(const std::wstring& document_name);
};

}  // namespace bramble
