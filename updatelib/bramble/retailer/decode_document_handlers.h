#pragma once

#include <deque>
#include <list>
#include <string>
#include <utility>

#include "updatelib/bramble/retailer/MD5_handler.h"
#include "updatelib/bramble/retailer/contents_entry.h"
#include "updatelib/bramble/retailer/package_source.h"
#include "updatelib/bramble/retailer/path.h"

// Readers of the package and contents documents for decoding: where each
// file and sub-package goes. The "path" attributes and file names come from
// documents; one that is absolute is refused here (bramble::detailed_exception
// "Name is not relative"), and the catalogue checks what each whole path
// resolves to before anything is written.

// A contents document: "directory" elements (nested, each appending its
// "path" to the enclosing one) and "file" elements, one entry each, with the
// payload's CDN name from its md5 element. A file name must be UTF-8
// (std::runtime_error "UTF8 conversion failure" otherwise).
class decode_contents_handler : public MD5_handler {
 public:
  decode_contents_handler(const bramble::path& base, std::list<bramble::contents_entry>& out);

  void start_element(const std::wstring& name, const XML_attributes& attributes) override;
  void end_element(const std::wstring& name) override;

 private:
  std::deque<bramble::path> directories_;
  std::list<bramble::contents_entry>& out_;
  bramble::contents_entry current_;
};

// A sub-package's or a contents document's decode directory and its CDN name.
using decode_pair = std::pair<bramble::path, std::wstring>;

// A package document: the selected "contents" element's decode path and
// document, and every "subpackage" element with its decode path, in order.
class decode_package_handler : public MD5_handler {
 public:
  decode_package_handler(const bramble::path& base, decode_pair& contents,
                         std::list<decode_pair>& sub_packages, const bramble::filter_list& exclusions,
                         const bramble::filter_list& inclusions);

  void start_element(const std::wstring& name, const XML_attributes& attributes) override;
  void end_element(const std::wstring& name) override;

 private:
  bramble::path base_;
  decode_pair& contents_;
  std::list<decode_pair>& sub_packages_;
  bramble::filter_list exclusions_;
  bramble::filter_list inclusions_;
  bramble::path current_;
  bool selected_ = false;
};

// Refuses an absolute piece of a decode path; a relative piece may climb, as
// long as the whole it joins stays inside (checked later).
void check_relative_piece(const bramble::path& base, const std::wstring& piece);

// Refuses an entry whose decode directory, joined with its file name, does
// not resolve to a place below the directory of the operation.
void check_decode_entry(const bramble::path& operation_directory, const bramble::contents_entry& entry);

// Refuses a decode directory (a sub-package's) that climbs above the
// operation's directory; the directory itself is allowed.
void check_decode_directory(const bramble::path& operation_directory, const bramble::path& directory);
