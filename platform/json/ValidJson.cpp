/*
 * Decides whether a value can be written as JSON by walking it recursively: isValidJsonObject
 * checks the kind at the top, then isJsonValue goes down through the containers and stops at the
 * first value that does not fit.
 */
#include "platform/json/ValidJson.h"

#include <cmath>

namespace platform::json {
namespace {

// Nesting as deep as fromJson accepts; deeper input is refused rather than
// walked on the stack.
constexpr int kMaxDepth = 512;

bool isJsonValue(const Value& value, int depth) {
  // The top container is depth 1, so an element inside 512 nested containers sits at depth 513 and
  // is refused, even a plain null.
  if (depth > kMaxDepth) return false;
  switch (value.kind()) {
    case Value::Kind::Null:
    case Value::Kind::Bool:
    case Value::Kind::Integer:
    case Value::Kind::Unsigned:
    case Value::Kind::String:
      return true;
    case Value::Kind::Real:
      // NaN and the infinities have no form as a JSON number.
      return std::isfinite(value.doubleValue());
    case Value::Kind::Array:
      for (const Value& element : *value.asArray())
        if (!isJsonValue(element, depth + 1)) return false;
      return true;
    case Value::Kind::Dictionary:
      for (const auto& [key, element] : *value.asDictionary())
        if (!isJsonValue(element, depth + 1)) return false;
      return true;
    case Value::Kind::Data:
    case Value::Kind::Date:
    case Value::Kind::Uid:
      return false;
  }
  return false;
}

}  // namespace

bool isValidJsonObject(const Value& value) {
  if (value.kind() != Value::Kind::Array && value.kind() != Value::Kind::Dictionary) return false;
  return isJsonValue(value, 1);
}

}  // namespace platform::json
