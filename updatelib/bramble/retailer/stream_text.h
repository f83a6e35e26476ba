#pragma once

#include <istream>
#include <optional>
#include <ostream>
#include <string>

namespace bramble {

// The rest of the stream as text (possibly empty); nothing when the stream
// has already failed or reading it breaks off part-way, so a text cut short
// is never taken for the whole document.
std::optional<std::string> read_stream_text(std::istream& in);

// Flushes the stream and, for a file stream, closes it; true when neither
// failed, so a write the disk refused (a full disk) is never taken for a
// whole file.
bool finish_output_stream(std::ostream& out);

}  // namespace bramble
