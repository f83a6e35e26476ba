/*
 * Decides whether this is the home edition by looking for its braced product identifier in the
 * product description's list.
 */
#include "platform/settings/ProductEdition.h"

#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"

namespace platform {

std::string homeEditionProductGuid() {
  std::string id = installSetting(kProductSettingsGroup, kHomeEditionProductSetting, kDefaultHomeEditionProduct);
  // The list holds braced identifiers and is compared exactly, so a bare setting gains its braces
  // here.
  if (id.empty() || id.front() != '{') id = "{" + id + "}";
  return id;
}

bool isHomeEdition() {
  auto description = plist::read(systemPath(std::string(kProductDescriptionPath)));
  // A description that cannot be read counts as not the home edition.
  if (!description) return false;
  const Value* guids = description->find("GUIDs");
  if (!guids || !guids->isArray()) return false;
  const std::string home = homeEditionProductGuid();
  for (const Value& guid : guids->arrayValue())
    if (guid.isString() && *guid.asString() == home) return true;
  return false;
}

}  // namespace platform
