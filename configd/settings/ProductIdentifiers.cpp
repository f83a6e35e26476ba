/*
 * Translates between editions and product identifiers through one table, where each row pairs an
 * edition with its installation setting and a built-in fallback. The reverse lookup and the
 * managed check go through the same setting lookup, so an overridden identifier counts in both
 * directions.
 */
#include "configd/settings/ProductIdentifiers.h"

#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"

namespace configd {
namespace {

struct EditionEntry {
  Edition edition;
  const char* setting;
  const char* builtIn;
};

constexpr EditionEntry kEditions[] = {
    {Edition::Home, "HomeEditionProductID", "348D689A-8CDD-456C-8BCA-A217723A8535"},
    {Edition::CloudHome, "CloudHomeEditionProductID", "B0873492-EDD7-4641-9389-A993E1E3BC0A"},
    {Edition::CloudManaged, "CloudManagedEditionProductID", "4FA4B4A1-DB40-456C-9FD5-9ABA2BCF9087"},
    {Edition::OnPremiseStandalone, "OnPremiseStandaloneEditionProductID",
     "576E1150-F75B-463E-BB88-A0DAF0AAAE6A"},
    {Edition::OnPremiseManaged, "OnPremiseManagedEditionProductID", "31CAE899-3C05-460D-AEA6-5C4480ED1930"},
};

const EditionEntry& entryOf(Edition edition) {
  for (const EditionEntry& entry : kEditions) {
    if (entry.edition == edition) return entry;
  }
  // Reached only for a value outside the table. All five enumerators have a row; a new one added
  // without a row would pass for Home.
  return kEditions[0];
}

}  // namespace

const char* productIdentifierSetting(Edition edition) { return entryOf(edition).setting; }

std::string productIdentifier(Edition edition) {
  const EditionEntry& entry = entryOf(edition);
  return platform::installSetting(kProductSettingsGroup, entry.setting, entry.builtIn);
}

std::optional<Edition> editionOfProduct(const std::string& identifier) {
  // An identifier setting left empty must not match a product without an identifier, which
  // installedProductIdentifier reports as "".
  if (identifier.empty()) return std::nullopt;
  for (const EditionEntry& entry : kEditions) {
    if (productIdentifier(entry.edition) == identifier) return entry.edition;
  }
  return std::nullopt;
}

std::string installedProductIdentifier() {
  auto info = platform::plist::read(platform::systemPath(kProductInfoPath));
  if (!info) return "";
  const platform::Value* product = info->find("Product");
  return product && product->isString() ? *product->asString() : "";
}

bool isManagedEdition(const std::string& identifier) {
  auto edition = editionOfProduct(identifier);
  // An empty optional equals neither edition, so an unknown identifier counts as unmanaged.
  return edition == Edition::OnPremiseManaged || edition == Edition::CloudManaged;
}

}  // namespace configd
