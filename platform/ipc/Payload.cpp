/*
 * Turns arguments, results and exception texts into binary property lists and back. On the value
 * side malformed bytes give nothing, so the caller must handle that case; the exception side
 * always yields a pair, with a generic name when the bytes cannot be read.
 */
#include "platform/ipc/Payload.h"

#include <stdexcept>

#include "platform/ipc/Exception.h"
#include "platform/plist/Plist.h"

namespace platform::ipc {

std::vector<std::uint8_t> encodePayload(const std::vector<Value>& values) {
  auto bytes = plist::encodeBinaryArguments(values);
  // Only a null nested inside a collection cannot be encoded; such values are
  // not property lists and never legal arguments.
  if (!bytes) throw std::invalid_argument("argument is not a property-list value");
  return std::move(*bytes);
}

std::optional<std::vector<Value>> decodePayload(const std::vector<std::uint8_t>& bytes) {
  auto decoded = plist::decode(std::span<const std::uint8_t>(bytes));
  if (!decoded) return std::nullopt;
  auto* values = decoded->find("a");
  if (!values || !values->isArray()) return std::nullopt;
  // Moves just the "a" array out of the decoded dictionary; "n" is a separate entry and can still
  // be read below.
  std::vector<Value> result = std::move(*values->asArray());
  if (const auto* absent = decoded->find("n")) {
    for (const auto& index : absent->arrayValue()) {
      // The fallback of -1 lets an index without an integer value fail the same check as a
      // negative one. With four values, 0 to 3 pass and 4 rejects the whole payload.
      const auto i = index.int64Value(-1);
      if (i < 0 || static_cast<std::size_t>(i) >= result.size()) return std::nullopt;
      result[static_cast<std::size_t>(i)] = Value();
    }
  }
  return result;
}

std::optional<Value> decodeResultPayload(std::span<const std::uint8_t> bytes) {
  return plist::decodeBinaryFirstArgument(bytes);
}

std::vector<std::uint8_t> encodeExceptionPayload(const std::string& name, const std::string& reason) {
  Dictionary payload{{"name", Value(name)}, {"reason", Value(reason)}};
  return plist::encode(Value(std::move(payload)), plist::Format::Binary).value_or(Data{});
}

std::pair<std::string, std::string> decodeExceptionPayload(std::span<const std::uint8_t> bytes) {
  auto decoded = plist::decode(bytes);
  if (!decoded) return {kGenericException, "undecodable exception"};
  const auto* name = decoded->find("name");
  const auto* reason = decoded->find("reason");
  return {name ? name->stringValue() : std::string(kGenericException), reason ? reason->stringValue() : ""};
}

}  // namespace platform::ipc
