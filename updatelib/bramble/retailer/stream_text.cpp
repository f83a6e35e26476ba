#include "updatelib/bramble/retailer/stream_text.h"

#include <array>
#include <fstream>

namespace bramble {

std::optional<std::string> read_stream_text(std::istream& in) {
  if (!in) return std::nullopt;
  std::string text;
  std::array<char, 4096> block;
  // read() turns an exception of the buffer into the bad bit.
  while (in.read(block.data(), block.size()) || in.gcount() > 0) {
    text.append(block.data(), static_cast<std::size_t>(in.gcount()));
    if (!in) break;
  }
  if (in.bad()) return std::nullopt;
  return text;
}

bool finish_output_stream(std::ostream& out) {
  out.flush();
  if (auto* file = dynamic_cast<std::ofstream*>(&out); file != nullptr && file->is_open()) file->close();
  return !out.fail();
}

}  // namespace bramble
