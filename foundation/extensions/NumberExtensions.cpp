/*
 * Makes boolean values, either fixed or from text by the shared true-word rule.
 */
#include "foundation/extensions/NumberExtensions.h"

#include "foundation/extensions/StringExtensions.h"

namespace foundation::NSNumberExtensions {

platform::Value booleanTrue() { return platform::Value(true); }
platform::Value booleanFalse() { return platform::Value(false); }

platform::Value booleanForStringValue(std::optional<std::string_view> string) {
  // This check has to come first, since the next line dereferences the optional.
  if (NSStringExtensions::isNilOrWhiteSpace(string)) return booleanFalse();
  return platform::Value(NSStringExtensions::isTrueWord(*string));
}

}  // namespace foundation::NSNumberExtensions
