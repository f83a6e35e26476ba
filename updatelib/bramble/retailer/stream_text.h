#pragma once

#include <istream>
#include <optional>
#include <string>

namespace bramble {

// The rest of the stream as text (possibly empty); nothing when the stream
// has already failed or reading it breaks off part-way, so a text cut short
// is never taken for the whole document.
std::optional<std::string> read_stream_text(std::istream& in);

}  // namespace bramble
