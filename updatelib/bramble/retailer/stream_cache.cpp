#include "updatelib/bramble/retailer/stream_cache.h"

#include <sstream>

void stream_cache::add_stream(const std::string& name, std::istream& stream) {
  std::ostringstream text;
  // A stream that fails before giving a byte inserts nothing; the failure
  // shows on the target, not on the stream we were given.
  if (stream) text << stream.rdbuf();
  std::string document = std::move(text).str();
  if (!document.empty()) texts_[name] = std::move(document);
}

bramble::shared_ptr<std::istream> stream_cache::find_stream(const std::string& name) const {
  const auto found = texts_.find(name);
  if (found == texts_.end()) return bramble::shared_ptr<std::istream>();
  return bramble::shared_ptr<std::istream>(
      new std::stringstream(found->second, std::ios::in | std::ios::out | std::ios::binary));
}

bool stream_cache::has(const std::string& name) const { return texts_.count(name) != 0; }

void stream_cache::remove_stream(const std::string& name) { texts_.erase(name); }
