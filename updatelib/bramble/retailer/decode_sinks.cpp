/*
 * Writes decoded entries to disk so that a target name is given only complete content. An entry
 * runs from grab_stream, which opens a temporary file beside the target, through the caller's
 * writes into the stream and its descriptor_buffer, to finalise_stream, which renames the
 * temporary over the target, or to drop_stream, which removes it. One set of members holds the
 * entry in progress, so an object serves one entry at a time.
 */
#include "updatelib/bramble/retailer/decode_sinks.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/bramble_system.h"

descriptor_buffer::descriptor_buffer(platform::UniqueFd file) : file_(std::move(file)), buffer_(1 << 16) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

bool descriptor_buffer::write_buffered() {
  const char* next = pbase();
  while (next < pptr()) {
    // The system may take only part of the bytes: with 100 buffered and 60 taken, the next pass
    // offers the other 40.
    const ssize_t written = ::write(file_.get(), next, static_cast<std::size_t>(pptr() - next));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    next += written;
  }
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return true;
}

descriptor_buffer::int_type descriptor_buffer::overflow(int_type c) {
  if (!file_ || !write_buffered()) return traits_type::eof();
  // An eof argument asks for a flush alone. Otherwise the buffer was just emptied, so there is
  // room for the character.
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int descriptor_buffer::sync() { return file_ && write_buffered() ? 0 : -1; }

bool descriptor_buffer::close() {
  if (!file_) return false;
  // The descriptor is closed even when the flush failed, and released first so that file_ does not
  // close it a second time.
  const bool written = write_buffered();
  return ::close(file_.release()) == 0 && written;
}

file_decode_sink_source::~file_decode_sink_source() { discard(); }

std::ostream* file_decode_sink_source::grab_stream(const bramble::contents_entry& entry) {
  discard();
  target_ = bramble::open_tree_entry(entry.decode_directory, entry.file_name, true);
  if (!target_.folder) throw bramble::path_exception(entry.decode_directory.full_path());
  // A unique file beside the target, made without following anything planted
  // there, and written through the descriptor that made it.
  const std::string target = utils::WideToNarrow(target_.path);
  // mkstemp fills in the X characters in place, so it needs a writable, terminated copy of the
  // name.
  std::vector<char> name(target.begin(), target.end());
  const std::string suffix = ".decoding-XXXXXX";
  name.insert(name.end(), suffix.begin(), suffix.end());
  name.push_back('\0');
  platform::UniqueFd file(::mkstemp(name.data()));
  if (!file) {
    throw std::ios_base::failure("Cannot create a file beside " + target,
                                 std::error_code(errno, std::generic_category()));
  }
  temporary_ = name.data();
  buffer_ = std::make_unique<descriptor_buffer>(std::move(file));
  stream_ = std::make_unique<std::ostream>(buffer_.get());
  stream_->exceptions(std::ios::badbit | std::ios::failbit);
  return stream_.get();
}

void file_decode_sink_source::finalise_stream(const bramble::contents_entry& entry) {
  // A write or close the system refuses throws here; drop_stream then cleans up.
  stream_->flush();
  if (!buffer_->close()) throw std::ios_base::failure("Cannot write " + temporary_);
  stream_.reset();
  buffer_.reset();
  // A target that is itself a link is replaced, never written through.
  const std::wstring target = target_.path;
  bramble_system::rename_file(utils::NarrowToWide(temporary_), target);
  // Until here a throw leaves the name set, and discard then removes the file.
  temporary_.clear();
  bramble_system::set_file_time(target, entry.date);
  target_ = bramble::pinned_entry();
}

void file_decode_sink_source::drop_stream(const bramble::contents_entry&) { discard(); }

void file_decode_sink_source::discard() noexcept {
  // The stream points at the buffer, so it goes first.
  stream_.reset();
  buffer_.reset();  // closes the file, if still open
  if (!temporary_.empty()) {
    std::remove(temporary_.c_str());
    temporary_.clear();
  }
  target_ = bramble::pinned_entry();
}
