#pragma once

#include <cstddef>
#include <istream>
#include <map>
#include <string>

#include "updatelib/bramble/retailer/shared_ptr.h"

// Whole document texts kept in memory by name. No size limit, no expiry.
class stream_cache {
 public:
  // Reads the stream to its end and stores the text under the name, replacing
  // an earlier one; an empty text, a failing stream or a read that breaks off
  // part-way stores nothing. What the stream's buffer throws (an HTTP fault)
  // and a document past its bound (bramble::bound_exception) pass out.
  void add_stream(const std::string& name, std::istream& stream);
  // A new stream over a copy of the stored text, at its start; a pointer that
  // holds no stream when nothing is stored.
  bramble::shared_ptr<std::istream> find_stream(const std::string& name) const;
  bool has(const std::string& name) const;
  // An absent name is no error.
  void remove_stream(const std::string& name);
  std::size_t size() const { return texts_.size(); }
  bool empty() const { return texts_.empty(); }

 private:
  std::map<std::string, std::string> texts_;
};
