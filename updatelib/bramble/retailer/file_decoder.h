#pragma once

#include <string>

#include "updatelib/bramble/retailer/decode_sinks.h"
#include "updatelib/bramble/retailer/decoder.h"

// The library's decoder: makes each target a hard link to the warehouse
// payload "<cdn name>.dat" (flag 2) or streams the payload into the sink,
// checking the bytes against the digest in the CDN name. A payload that fails
// is marked bad in the source and the entry throws crypto::hash_exception
// "Checksum error: <cdn name> -> <file name>"; a streamed entry that fails
// leaves the installed file as it was, a linked one is removed.
//
// Used by one thread at a time; it keeps nothing between entries but its sink.
class file_decoder : public bramble::decoder {
 public:
  // Flags 3, no check value, the caller's sink.
  file_decoder(const bramble::package_source* source, bramble::advisor* progress, decode_sink_source& sink,
               const std::wstring& base_path);
  // Flags 3, no check value, a file sink of its own.
  file_decoder(const bramble::package_source* source, bramble::advisor* progress,
               const std::wstring& base_path);
  // The given flags and check-value text, a file sink of its own.
  file_decoder(const bramble::package_source* source, bramble::advisor* progress,
               const std::wstring& base_path, unsigned flags, std::string* checksum);

  void operator()(const bramble::contents_entry& entry) const override;

 private:
  // Makes the target a link to the payload; false when the file system
  // cannot (the entry is then streamed).
  bool link(const bramble::contents_entry& entry) const;

  const bramble::package_source* source_;
  bramble::advisor* advisor_;
  decode_sink_source* sink_;
  std::wstring base_path_;
  std::shared_ptr<file_decode_sink_source> own_sink_;
  unsigned flags_;
  std::string* checksum_;
};

// Decodes only the entry whose target is exactly the given path.
class filtering_file_decoder : public file_decoder {
 public:
  filtering_file_decoder(const std::wstring& target_path, const bramble::package_source* source,
                         bramble::advisor* progress, decode_sink_source& sink, const std::wstring& base_path);

  void operator()(const bramble::contents_entry& entry) const override;

 private:
  std::wstring target_path_;
};
