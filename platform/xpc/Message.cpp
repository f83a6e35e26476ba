/*
 * Keeps descriptors beside the argument values and links the two by markers, one-key dictionaries
 * whose number is an index into fds: the first descriptor added gets 0, the third 2.
 */
#include "platform/xpc/Message.h"

namespace platform::xpc {

namespace {
constexpr const char* kDescriptorKey = "XPCFileDescriptor";

std::optional<std::size_t> markerIndex(const Value& value) {
  const auto* dictionary = value.asDictionary();
  if (!dictionary || dictionary->size() != 1) return std::nullopt;
  const auto* index = dictionary->find(kDescriptorKey);
  // A negative number is no index and would turn into a huge one in the cast below.
  if (!index || !index->isNumber() || index->int64Value(-1) < 0) return std::nullopt;
  return static_cast<std::size_t>(index->int64Value());
}
}  // namespace

Value Message::addFileDescriptor(UniqueFd fd) {
  fds.push_back(std::move(fd));
  return Value(Dictionary{{kDescriptorKey, Value(static_cast<std::int64_t>(fds.size() - 1))}});
}

UniqueFd Message::takeFileDescriptor(const Value& marker) {
  const auto index = markerIndex(marker);
  if (!index || *index >= fds.size()) return {};
  // The emptied slot stays in fds, so the indices in other markers remain right.
  return std::move(fds[*index]);
}

const Value& Message::at(std::size_t index) const {
  static const Value null;
  return index < arguments.size() ? arguments[index] : null;
}

bool isFileDescriptorMarker(const Value& value) { return markerIndex(value).has_value(); }

}  // namespace platform::xpc
