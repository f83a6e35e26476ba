/*
 * Looks up an operation by name in a target's table and runs it with the given argument, reporting
 * whether it was run.
 */
#include "foundation/extensions/InvocationExtensions.h"

namespace foundation {

const SelectorTarget::Method* SelectorTarget::methodForSelector(std::string_view selector) const {
  auto it = methods_.find(selector);
  return it == methods_.end() ? nullptr : &it->second;
}

}  // namespace foundation

namespace foundation::NSInvocationExtensions {

bool invokeSelector(std::string_view selector, const SelectorTarget* target,
                    const platform::Value* argument) {
  if (!target) return false;
  const SelectorTarget::Method* method = target->methodForSelector(selector);
  // A table entry can hold an empty function, and calling that would throw.
  if (!method || !*method) return false;
  (*method)(argument);
  return true;
}

}  // namespace foundation::NSInvocationExtensions
