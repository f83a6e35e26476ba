#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/codec/UniqueFd.h"
#include "platform/value/Value.h"

namespace platform::xpc {

// The arguments of one call (or the values of one reply): property-list
// values, plus file descriptors that travel beside them with SCM_RIGHTS. A
// descriptor is referred to from the values by a marker that
// `addFileDescriptor` returns, so it can sit at any argument position. One
// thread at a time, as any value.
struct Message {
  std::vector<Value> arguments;
  std::vector<UniqueFd> fds;

  Message() = default;
  Message(std::vector<Value> values) : arguments(std::move(values)) {}
  Message(std::initializer_list<Value> values) : arguments(values) {}

  // Takes the descriptor along; the answer stands for it among the arguments.
  Value addFileDescriptor(UniqueFd fd);
  // The descriptor a marker stands for, handed over once; empty for anything else.
  UniqueFd takeFileDescriptor(const Value& marker);

  // The argument at `index`, or null when there are fewer.
  const Value& at(std::size_t index) const;
};

// True when a value is a file-descriptor marker.
bool isFileDescriptorMarker(const Value& value);

}  // namespace platform::xpc
