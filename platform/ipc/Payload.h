#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/value/Value.h"

namespace platform::ipc {

// Arguments of a call and the result of a reply travel as one binary property
// list: {"a": [values], "n": [indices of absent values]}. Property lists have
// no null, so absent (nil) arguments are listed by position and sent as "".
std::vector<std::uint8_t> encodePayload(const std::vector<Value>& values);
// Nothing for bytes that are not such a property list.
std::optional<std::vector<Value>> decodePayload(const std::vector<std::uint8_t>& bytes);
// The result of a reply (its first value, null when there is none), decoded
// straight into the value answered; nothing for bytes that are not such a
// property list.
std::optional<Value> decodeResultPayload(std::span<const std::uint8_t> bytes);

// The payload of an exception reply: {"name": text, "reason": text}.
std::vector<std::uint8_t> encodeExceptionPayload(const std::string& name, const std::string& reason);
std::pair<std::string, std::string> decodeExceptionPayload(std::span<const std::uint8_t> bytes);

}  // namespace platform::ipc
