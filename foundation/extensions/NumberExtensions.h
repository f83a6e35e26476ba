#pragma once

#include <optional>
#include <string_view>

#include "platform/value/Value.h"

// Boolean numbers (the number class's extension).
namespace foundation::NSNumberExtensions {

platform::Value booleanTrue();
platform::Value booleanFalse();
// YES when the string is one of the true words; NO otherwise, for nil and blank.
platform::Value booleanForStringValue(std::optional<std::string_view> string);

}  // namespace foundation::NSNumberExtensions
