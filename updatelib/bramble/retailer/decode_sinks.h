#pragma once

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/codec/UniqueFd.h"

#include "updatelib/bramble/retailer/contents_entry.h"
#include "updatelib/bramble/retailer/tree_walk.h"

// Where the bytes of a streamed decode go, one entry at a time.
class decode_sink_source {
 public:
  virtual ~decode_sink_source() = default;
  // The stream for the entry's bytes; the sink keeps it.
  virtual std::ostream* grab_stream(const bramble::contents_entry& entry) = 0;
  // Every byte was written and verified.
  virtual void finalise_stream(const bramble::contents_entry& entry) = 0;
  // The entry failed after grab_stream.
  virtual void drop_stream(const bramble::contents_entry& entry) = 0;
};

// Writes to a file descriptor it owns through a buffer of its own; a write
// the system refuses makes the stream bad.
class descriptor_buffer : public std::streambuf {
 public:
  explicit descriptor_buffer(platform::UniqueFd file);
  // Writes what is buffered and closes the file; false when either failed.
  bool close();

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool write_buffered();

  platform::UniqueFd file_;
  std::vector<char> buffer_;
};

// Into the entry's target file. The bytes go to a temporary file beside the
// target, which replaces the target only once it is complete and closed
// without error, so a failed entry leaves the installed file as it was, and a
// target that is a hard link into the warehouse is replaced, never written
// through. The streams throw std::ios_base::failure on a failed write.
class file_decode_sink_source : public decode_sink_source {
 public:
  file_decode_sink_source() = default;
  ~file_decode_sink_source() override;
  file_decode_sink_source(const file_decode_sink_source&) = delete;
  file_decode_sink_source& operator=(const file_decode_sink_source&) = delete;

  // Creates the decode directory's levels and the temporary file.
  std::ostream* grab_stream(const bramble::contents_entry& entry) override;
  // Closes the temporary file, moves it over the target and sets the
  // target's time from the entry's date.
  void finalise_stream(const bramble::contents_entry& entry) override;
  // Closes and removes the temporary file; the target is not touched.
  void drop_stream(const bramble::contents_entry& entry) override;

 private:
  void discard() noexcept;

  std::unique_ptr<descriptor_buffer> buffer_;
  std::unique_ptr<std::ostream> stream_;
  std::string temporary_;  // its full name, empty between entries
  // The target's folder, walked without untrusted links and held open while
  // the entry is written: every name above goes through it.
  bramble::pinned_entry target_;
};

// Every entry into one stream the caller owns and keeps alive.
class stream_decode_sink_source : public decode_sink_source {
 public:
  explicit stream_decode_sink_source(std::ostream& out) : out_(out) {}

  std::ostream* grab_stream(const bramble::contents_entry&) override { return &out_; }
  void finalise_stream(const bramble::contents_entry&) override {}
  void drop_stream(const bramble::contents_entry&) override {}

 private:
  std::ostream& out_;
};
