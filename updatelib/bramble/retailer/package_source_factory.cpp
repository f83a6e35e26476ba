#include "updatelib/bramble/retailer/package_source_factory.h"

#include <algorithm>
#include <list>
#include <map>
#include <string>

namespace {

// Filled by package_source_init before any source is located and read
// without a lock afterwards; function-local so that they exist before any
// factory that registers during static initialisation.
std::map<std::wstring, const package_source_factory*>& registry() {
  static std::map<std::wstring, const package_source_factory*> factories;
  return factories;
}

std::list<std::wstring>& mutable_types() {
  static std::list<std::wstring> types;
  return types;
}

std::wstring type_text(const wchar_t* type) { return type == nullptr ? std::wstring() : std::wstring(type); }

}  // namespace

package_source_factory::package_source_factory(const wchar_t* type) { registry()[type_text(type)] = this; }

const package_source_factory* package_source_factory::locate(const wchar_t* type) {
  const auto& factories = registry();
  const auto found = factories.find(type_text(type));
  return found == factories.end() ? nullptr : found->second;
}

mutable_package_source_factory::mutable_package_source_factory(const wchar_t* type)
    : package_source_factory(type) {
  mutable_types().push_back(type_text(type));
}

bool mutable_package_source_factory::type_is_mutable(const wchar_t* type) {
  const auto& types = mutable_types();
  return std::find(types.begin(), types.end(), type_text(type)) != types.end();
}
