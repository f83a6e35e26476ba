#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/value/Value.h"

// Sending a named operation to an object only when it has one (the
// invocation class's extension). An object that can be sent operations by
// name lists them in a selector table.
namespace foundation {

class SelectorTarget {
 public:
  using Method = std::function<void(const platform::Value* argument)>;
  virtual ~SelectorTarget() = default;
  // The operation of that name, or nullptr.
  virtual const Method* methodForSelector(std::string_view selector) const;

 protected:
  void addMethod(std::string selector, Method method) {
    methods_.insert_or_assign(std::move(selector), std::move(method));
  }

 private:
  std::map<std::string, Method, std::less<>> methods_;
};

}  // namespace foundation

namespace foundation::NSInvocationExtensions {

// Sends the selector with the argument and answers YES when the target has an
// operation of that name; NO without sending otherwise.
bool invokeSelector(std::string_view selector, const SelectorTarget* target, const platform::Value* argument);

}  // namespace foundation::NSInvocationExtensions
