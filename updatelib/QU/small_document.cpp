/*
 * Copies one named file from a package source into memory, chunk by chunk, until it ends or passes
 * the size limit.
 */
#include "updatelib/QU/small_document.h"

#include "updatelib/bramble/retailer/file_location.h"

namespace QU {

std::optional<std::string> readSmallDocument(const bramble::package_source& source, const std::wstring& name) {
  const auto stream = source.read_stream(bramble::file_location(name));
  if (!stream) return std::nullopt;
  std::string text;
  char buffer[16384];
  // A short last read fails but still counts bytes; gcount keeps them.
  while (stream->read(buffer, sizeof buffer) || stream->gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(stream->gcount()));
    if (text.size() > kMaxCustomerFileBytes) return std::nullopt;
  }
  return text;
}

}  // namespace QU
