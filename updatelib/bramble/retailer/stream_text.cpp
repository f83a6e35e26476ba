#include "updatelib/bramble/retailer/stream_text.h"

#include <array>
#include <fstream>

#include "updatelib/bramble/retailer/download_bounds.h"
#include "updatelib/bramble/retailer/http_exceptions.h"

namespace bramble {

buffer_exceptions_passed::buffer_exceptions_passed(std::istream& in) : in_(in), mask_(in.exceptions()) {
  in_.exceptions(mask_ | std::ios::badbit);
}

buffer_exceptions_passed::~buffer_exceptions_passed() {
  try {
    in_.exceptions(mask_);
  } catch (const std::ios_base::failure&) {
    // The mask asked for it; the stream's state already tells.
  }
}

std::optional<std::string> read_stream_text(std::istream& in, const std::wstring& name) {
  if (!in) return std::nullopt;
  const std::uint64_t limit = download_bounds::current().max_document_bytes;
  std::string text;
  std::array<char, 4096> block;
  try {
    const buffer_exceptions_passed passed(in);
    while (in.read(block.data(), block.size()) || in.gcount() > 0) {
      if (text.size() + static_cast<std::size_t>(in.gcount()) > limit)
        throw bound_exception(download_bounds::current().document_bound_text(), name);
      text.append(block.data(), static_cast<std::size_t>(in.gcount()));
      if (!in) break;
    }
  } catch (...) {
    // An HTTP fault or a bound is told; a local read error is a read that broke off.
    rethrow_if_told_fault();
    return std::nullopt;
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
