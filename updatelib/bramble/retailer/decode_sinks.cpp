#include "updatelib/bramble/retailer/decode_sinks.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/bramble_system.h"

file_decode_sink_source::~file_decode_sink_source() { discard(); }

std::ostream* file_decode_sink_source::grab_stream(const bramble::contents_entry& entry) {
  discard();
  entry.decode_directory.create();
  // A unique file beside the target, made without following anything planted there.
  const std::string target = utils::WideToNarrow(entry.path_to_decode_to());
  std::vector<char> name(target.begin(), target.end());
  const std::string suffix = ".decoding-XXXXXX";
  name.insert(name.end(), suffix.begin(), suffix.end());
  name.push_back('\0');
  const int descriptor = ::mkstemp(name.data());
  if (descriptor < 0) {
    throw std::ios_base::failure("Cannot create a file beside " + target,
                                 std::error_code(errno, std::generic_category()));
  }
  ::close(descriptor);
  temporary_ = name.data();
  stream_ = std::make_unique<std::ofstream>();
  stream_->exceptions(std::ios::badbit | std::ios::failbit);
  stream_->open(temporary_, std::ios::out | std::ios::binary | std::ios::trunc);
  return stream_.get();
}

void file_decode_sink_source::finalise_stream(const bramble::contents_entry& entry) {
  // Closing flushes: a failure throws here, and drop_stream then cleans up.
  stream_->close();
  stream_.reset();
  const std::wstring target = entry.path_to_decode_to();
  bramble_system::rename_file(utils::NarrowToWide(temporary_), target);
  temporary_.clear();
  bramble_system::set_file_time(target, entry.date);
}

void file_decode_sink_source::drop_stream(const bramble::contents_entry&) { discard(); }

void file_decode_sink_source::discard() noexcept {
  if (stream_) {
    try {
      stream_->exceptions(std::ios::goodbit);
      stream_->close();
    } catch (...) {
    }
    stream_.reset();
  }
  if (!temporary_.empty()) {
    std::remove(temporary_.c_str());
    temporary_.clear();
  }
}
