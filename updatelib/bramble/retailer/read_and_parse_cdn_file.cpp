/*
 * Fetches a document whose name carries its own MD5, feeds it to the caller's handler while
 * hashing it, and compares the digests once parsing has ended.
 */
#include "updatelib/bramble/retailer/read_and_parse_cdn_file.h"

#include "updatelib/bramble/retailer/exception.h"
#include "updatelib/crypto/MD5_generator.h"
#include "updatelib/crypto/hash_exception.h"
#include "updatelib/xmlcpp/XML_parser.h"

void read_and_parse_cdn_file(const std::wstring& name, XML_handler& handler,
                             const bramble::package_source& source) {
  const crypto::MD5_generator digest;
  XML_parser parser(handler, &digest);
  const bramble::file_location location(name);
  bramble::shared_ptr<std::istream> stream = source.read_stream(location);
  if (!bramble::stream_ok(stream)) throw bramble::stream_exception(name);
  const std::wstring found = parser.read_and_parse_stream(*stream);
  if (found != location.MD5_part()) {
    // Lets go of the stream before mark_bad_file runs, so this function no longer holds the file
    // open while the source deals with it.
    stream = bramble::shared_ptr<std::istream>();
    source.mark_bad_file(location);
    throw crypto::hash_exception(name);
  }
}

void read_and_parse_md5(const std::wstring& name, XML_handler& handler,
                        const bramble::package_source& source) {
  read_and_parse_cdn_file(name + L".xml", handler, source);
}
