#include "updatelib/bramble/retailer/stream_digest.h"

#include "updatelib/crypto/MD5_generator.h"

namespace bramble {

std::wstring MD5_of_stream(const shared_ptr<std::istream>& stream) {
  if (!stream_ok(stream)) return {};
  const crypto::MD5_generator generator;
  generator.add_data(*stream);
  // A read error part-way would give the digest of a part of the file.
  if (stream->bad()) return {};
  return generator.digest_as_string();
}

}  // namespace bramble
