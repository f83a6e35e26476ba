/*
 * Inflates a gzip file into a string in 16 KiB steps and keeps whatever text came out before the
 * data ended or broke, so tests can inspect a file without a trailer. Decoding stops after the
 * first gzip member.
 */
#include "foundation/diaglog/GzipTestReader.h"

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace diaglogtest {

GzipContent readGzip(const std::filesystem::path& path) {
  GzipContent result;
  std::ifstream in(path, std::ios::binary);
  if (!in) return result;
  result.exists = true;
  std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  z_stream z{};
  // 15 window bits plus 16, which makes zlib accept only the gzip wrapper.
  if (inflateInit2(&z, 31) != Z_OK) return result;
  z.next_in = reinterpret_cast<Bytef*>(data.data());
  z.avail_in = uInt(data.size());
  char out[16384];
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = sizeof out;
    status = inflate(&z, Z_NO_FLUSH);
    result.text.append(out, sizeof out - z.avail_out);
    if (status == Z_BUF_ERROR && z.avail_out != 0) break;  // input ran out: an unfinished live file
    if (status == Z_BUF_ERROR) status = Z_OK;
  }
  result.complete = status == Z_STREAM_END;
  inflateEnd(&z);
  return result;
}

}  // namespace diaglogtest
