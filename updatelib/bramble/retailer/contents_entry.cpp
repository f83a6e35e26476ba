/*
 * Builds an entry's target path, compares entries and prints them as text, where the printed
 * target is the one path_to_decode_to gives.
 */
#include "updatelib/bramble/retailer/contents_entry.h"

#include "updatelib/QUL/TextConversion.h"

namespace bramble {

std::wstring contents_entry::path_to_decode_to() const { return decode_directory.file_path(file_name); }

bool contents_entry::operator==(const contents_entry& other) const {
  return decode_directory == other.decode_directory && cdn_name == other.cdn_name &&
         file_name == other.file_name && date == other.date;
}

std::ostream& operator<<(std::ostream& out, const contents_entry& entry) {
  // Each piece is flushed on its own, so what came before is already out if a later conversion
  // throws.
  out << utils::WideToNarrow(entry.cdn_name) << ".dat decodes to:\n\t" << std::flush;
  out << utils::WideToNarrow(entry.path_to_decode_to()) << std::flush;
  out << "\n\tlast modified: " << std::flush;
  out << utils::WideToNarrow(entry.date) << std::flush;
  return out << std::endl << std::endl;
}

}  // namespace bramble
