#pragma once

#include <istream>
#include <optional>
#include <ostream>
#include <string>

namespace bramble {

// While it lives, the stream rethrows what its buffer throws (an HTTP fault
// with its kind and text) instead of only setting its bad bit.
class buffer_exceptions_passed {
 public:
  explicit buffer_exceptions_passed(std::istream& in);
  ~buffer_exceptions_passed();
  buffer_exceptions_passed(const buffer_exceptions_passed&) = delete;
  buffer_exceptions_passed& operator=(const buffer_exceptions_passed&) = delete;

 private:
  std::istream& in_;
  std::ios::iostate mask_;
};

// The rest of the stream as text (possibly empty); nothing when the stream
// has already failed or reading it breaks off part-way, so a text cut short
// is never taken for the whole document. An HTTP fault of the stream's buffer
// passes out as it is (rethrow_if_told_fault), and a text longer than the document
// bound throws bramble::bound_exception naming `name`, so an endless document
// is never held.
std::optional<std::string> read_stream_text(std::istream& in, const std::wstring& name = std::wstring());

// Flushes the stream and, for a file stream, closes it; true when neither
// failed, so a write the disk refused (a full disk) is never taken for a
// whole file.
bool finish_output_stream(std::ostream& out);

}  // namespace bramble
