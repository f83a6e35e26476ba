/*
 * Reads the two kinds of package documents into lists of what to decode and where. The contents
 * handler keeps a stack of nested directories and emits one entry per file; the package handler
 * notes the contents document and the sub-packages, each with its directory. Paths from a document
 * are checked before they are joined, and the free functions check a finished entry or directory
 * against the operation's directory. Refusals are exceptions, so a caller may be left with a
 * partly filled list.
 */
#include "updatelib/bramble/retailer/decode_document_handlers.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "platform/codec/Utf8.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/contained_path.h"
#include "updatelib/bramble/retailer/download_bounds.h"
#include "updatelib/bramble/retailer/exception.h"
#include "updatelib/bramble/retailer/package_document_handlers.h"
#include "updatelib/bramble/retailer/path_names.h"

namespace {

// The nodes the directory adds to the operation's directory, as one
// relative text: what the joined path resolves through.
std::wstring relative_part(const bramble::path& operation_directory, const bramble::path& directory) {
  // Compares whole nodes, so a directory "abc" does not pass as lying below "ab".
  const auto& base = operation_directory.nodes();
  const auto& nodes = directory.nodes();
  if (directory.root() != operation_directory.root() || nodes.size() < base.size() ||
      !std::equal(base.begin(), base.end(), nodes.begin())) {
    throw bramble::detailed_exception(
        "Decode directory is not below the target",
        bramble::detailed_exception::wdetails_type{{"base", operation_directory.full_path()},
                                                   {"name", directory.full_path()}});
  }
  std::wstring text;
  // Only the nodes behind the base are joined: for base t and directory t/a/b the text is a and b.
  // Equal paths give an empty text.
  for (auto node = std::next(nodes.begin(), static_cast<long>(base.size())); node != nodes.end(); ++node)
    text = bramble_system::extend_path(text, *node);
  return text;
}

}  // namespace

// Judges only whether the piece brings its own root, which would lead away from the base. A piece
// without a root returns from here unexamined; the two functions below measure the joined result.
void check_relative_piece(const bramble::path& base, const std::wstring& piece) {
  if (!bramble_system::split_path(bramble_system::path_name_to_posix(piece)).first.empty())
    bramble::check_contained(base, piece);  // refuses it, naming why
}

// Measures from the operation's directory, not from the entry's own, so the directories in between
// are part of the check. For operation directory t, decode directory t/a and file f, the checked
// text is a joined with f.
void check_decode_entry(const bramble::path& operation_directory, const bramble::contents_entry& entry) {
  const std::wstring relative = bramble_system::extend_path(
      relative_part(operation_directory, entry.decode_directory), entry.file_name);
  bramble::check_contained_entry(operation_directory, relative);
}

// For the operation's directory itself the checked text is empty.
void check_decode_directory(const bramble::path& operation_directory, const bramble::path& directory) {
  bramble::check_contained(operation_directory, relative_part(operation_directory, directory));
}

// The stack starts with the base, which therefore also receives files that stand outside any
// directory element. Entries are appended to the caller's list as each file ends, so an exception
// leaves the earlier ones in it.
decode_contents_handler::decode_contents_handler(const bramble::path& base,
                                                 std::list<bramble::contents_entry>& out)
    : MD5_handler(true), directories_{base}, out_(out) {}

void decode_contents_handler::start_element(const std::wstring& name, const XML_attributes& attributes) {
  MD5_handler::start_element(name, attributes);
  if (name == L"directory") {
    const std::wstring path = find_attribute(attributes, L"path");
    check_relative_piece(directories_.back(), path);
    // Extends a copy of the innermost directory, so the parent is unchanged when this one is
    // popped.
    bramble::path directory = directories_.back();
    directory.append(path);
    directories_.push_back(std::move(directory));
  } else if (name == L"file") {
    // The directory is copied now, while the stack still shows where the file stands.
    current_.decode_directory = directories_.back();
    // Names are UTF-8 bytes, one per character, as the file system takes them.
    current_.file_name = attribute_text(attributes, L"name");
    if (!platform::isWellFormedUtf8(utils::WideToNarrow(current_.file_name)))
      throw std::runtime_error("UTF8 conversion failure");
    // A file name names one file below its directory: no climbing, nothing
    // that is the directory itself.
    bramble::check_contained_entry(current_.decode_directory, current_.file_name);
    current_.date = attribute_text(attributes, L"date");
    current_.size = attribute_text(attributes, L"size");
    // A size no file can have refuses the document that declares it.
    if (!current_.size.empty()) (void)bramble::parse_declared_size(utils::WideToNarrow(current_.size));
  }
}

void decode_contents_handler::end_element(const std::wstring& name) {
  MD5_handler::end_element(name);
  if (name == L"directory") {
    // The base at the bottom is never popped, which keeps back() valid.
    if (directories_.size() > 1) directories_.pop_back();
  } else if (name == L"file") {
    // The name is taken at the end tag, once the elements inside the file have been read, and then
    // cleared so that the next file cannot inherit it.
    current_.cdn_name = base_file_name();
    clear_base_file_name();
    out_.push_back(std::move(current_));  // every text is set again by the next file
  }
}

// The contents pair and the list belong to the caller and are written during parsing, so they must
// outlive the handler's use, as must both filter lists if they are held by reference.
decode_package_handler::decode_package_handler(const bramble::path& base, decode_pair& contents,
                                               std::list<decode_pair>& sub_packages,
                                               const bramble::filter_list& exclusions,
                                               const bramble::filter_list& inclusions)
    : MD5_handler(true),
      base_(base),
      contents_(contents),
      sub_packages_(sub_packages),
      exclusions_(exclusions),
      inclusions_(inclusions) {}

void decode_package_handler::start_element(const std::wstring& name, const XML_attributes& attributes) {
  MD5_handler::start_element(name, attributes);
  // Decided anew at each start tag from that element's own attributes.
  selected_ = filters_select(find_attribute(attributes, L"exclude"), find_attribute(attributes, L"include"),
                             exclusions_, inclusions_);
  if (selected_ && (name == L"subpackage" || name == L"contents")) {
    const std::wstring path = find_attribute(attributes, L"path");
    check_relative_piece(base_, path);
    // Starts again from the base each time, so paths do not pile up: with base t, the paths a and
    // then b give t/a and t/b.
    current_ = base_;
    current_.append(path);
  }
}

void decode_package_handler::end_element(const std::wstring& name) {
  MD5_handler::end_element(name);
  if (name == L"contents" && selected_) {
    selected_ = false;
    // There is one slot for the contents, so a later one replaces an earlier one, while
    // sub-packages collect in document order.
    contents_ = decode_pair(current_, base_file_name());
    clear_base_file_name();
  } else if (name == L"subpackage") {
    sub_packages_.emplace_back(current_, base_file_name());
    clear_base_file_name();
  }
}
