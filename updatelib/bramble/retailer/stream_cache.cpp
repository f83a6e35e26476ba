#include "updatelib/bramble/retailer/stream_cache.h"

#include <sstream>

#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/stream_text.h"

void stream_cache::add_stream(const std::string& name, std::istream& stream) {
  // A document cut short is unreadable and must not be kept: its digest
  // check would then condemn a sound file.
  std::optional<std::string> document = bramble::read_stream_text(stream, utils::NarrowToWide(name));
  if (document && !document->empty()) texts_[name] = std::move(*document);
}

bramble::shared_ptr<std::istream> stream_cache::find_stream(const std::string& name) const {
  const auto found = texts_.find(name);
  if (found == texts_.end()) return bramble::shared_ptr<std::istream>();
  return bramble::shared_ptr<std::istream>(
      new std::stringstream(found->second, std::ios::in | std::ios::out | std::ios::binary));
}

bool stream_cache::has(const std::string& name) const { return texts_.count(name) != 0; }

void stream_cache::remove_stream(const std::string& name) { texts_.erase(name); }
