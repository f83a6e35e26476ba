/*
 * Puts one set of calls in front of the separate XML and binary codecs. Bytes are sniffed to
 * choose a decoder, the requested format picks the encoder, and the file calls wrap these with
 * whole-file reading and atomic replacement. Failure travels back as an empty optional or false.
 */
#include "platform/plist/Plist.h"

#include "platform/plist/AtomicFile.h"
#include "platform/plist/BinaryPlist.h"
#include "platform/plist/XmlPlist.h"

namespace platform::plist {

std::optional<Value> decode(std::span<const std::uint8_t> bytes, Format* detected) {
  const bool binary = looksBinary(bytes);
  auto value = binary ? decodeBinary(bytes) : decodeXml(bytes);
  if (value && detected) *detected = binary ? Format::Binary : Format::Xml;
  return value;
}

std::optional<Value> decode(std::string_view bytes, Format* detected) {
  return decode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
      detected);
}

std::optional<Data> encode(const Value& value, Format format) {
  return format == Format::Binary ? encodeBinary(value) : encodeXml(value);
}

std::optional<Value> read(const std::filesystem::path& path, Format* detected) {
  auto bytes = readWholeFile(path);
  if (!bytes) return std::nullopt;
  return decode(std::span<const std::uint8_t>(*bytes), detected);
}

bool write(const std::filesystem::path& path, const Value& value, Format format, std::optional<mode_t> mode,
           std::error_code* error) {
  // Encoding finishes before the disk is touched, so a value the format cannot hold leaves the
  // target as it was.
  auto bytes = encode(value, format);
  if (!bytes) {
    if (error) *error = std::make_error_code(std::errc::invalid_argument);
    return false;
  }
  return writeAtomically(path, std::span<const std::uint8_t>(*bytes), mode, error);
}

}  // namespace platform::plist
