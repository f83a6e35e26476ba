/*
 * Keeps one file's name and size and derives the other texts from them by plain string work. The
 * target path alone goes through the containment check, and the operators forward to the members.
 */
#include "updatelib/bramble/retailer/file_to_sync.h"

#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/contained_path.h"

namespace bramble {

file_to_sync::file_to_sync(const std::wstring& name, std::uint64_t size) : name_(name), size_(size) {}

std::wstring file_to_sync::MD5() const { return name_.substr(0, 32); }

std::wstring file_to_sync::XML_file_name() const { return name_ + L".xml"; }

bool file_to_sync::has_extention(const std::wstring& ext) const {
  // The length test comes first: for a name shorter than ext the unsigned subtraction would wrap
  // and compare would throw std::out_of_range.
  return ext.size() <= name_.size() && name_.compare(name_.size() - ext.size(), ext.size(), ext) == 0;
}

std::wstring file_to_sync::path_name(const path& root) const {
  return contained_entry_file_path(root, name_);
}

void file_to_sync::print(std::ostream& out) const {
  out << utils::WideToNarrow(name_);
  // No separator is written: "abc" with size 12 prints as "abc12".
  if (size_ != 0) out << size_;
}

std::uint64_t operator+(std::uint64_t total, const file_to_sync& file) { return file.add_size_to(total); }

std::ostream& operator<<(std::ostream& out, const file_to_sync& file) {
  file.print(out);
  return out;
}

}  // namespace bramble
