/*
 * Restores web-control settings from the built-in defaults and, on managed editions, two managed
 * blobs. A restore first gathers the candidate values and blobs, then sends each requested key
 * through the domain's ordinary setting or blob call with the caller's sender.
 */
#include "configd/smalldomains/QAVWebControlPreferences.h"

#include "configd/settings/ProductIdentifiers.h"
#include "foundation/logger/Logger.h"
#include "platform/plist/Plist.h"

using platform::Dictionary;
using platform::Value;

namespace {

// The dictionary a managed blob holds; empty when it is missing or no
// property-list dictionary.
Dictionary managedDictionary(QAVGlobalSettings& domain, const char* blob) {
  const Value data = domain.persistedBlobForKey(blob);
  const platform::Data* bytes = data.asData();
  auto parsed = bytes ? platform::plist::decode(*bytes) : std::nullopt;
  const Dictionary* dictionary = parsed ? parsed->asDictionary() : nullptr;
  return dictionary ? *dictionary : Dictionary();
}

}  // namespace

Dictionary QAVWebControlPreferences::defaultWebControlPreferences() {
  return {{"WebControlBlockOnQxlFailure", Value(false)},
          {"WebControlEnabled", Value(false)},
          {"WebControlEnabledByPolicy", Value(false)},
          {"WebControlQxlConfiguration", Value("")},
          {"WebControlRevId", Value("")}};
}

void QAVWebControlPreferences::restoreDefaultsForKeys(const Value& keys, const Value& sender) {
  Dictionary values = defaults();
  Dictionary blobs;
  if (configd::isManagedEdition(configd::installedProductIdentifier())) {
    // The policy is laid over the defaults: with {"WebControlEnabled": true} that key is restored
    // to true, while "WebControlRevId", absent from the policy, keeps its default.
    values.merge(managedDictionary(*this, kWebControlManagedPolicyBlob));
    blobs = managedDictionary(*this, kWebControlManagedBlobsBlob);
  }
  const platform::Array* list = keys.asArray();
  if (!list) return;
  for (const Value& entry : *list) {
    const std::string key = entry.stringValue();
    // A name found among the values is restored as a setting, even if the managed blobs hold it
    // too.
    if (const Value* value = values.find(key)) {
      setObject(*value, key, sender);
    } else if (const Value* blob = blobs.find(key); blob && blob->isData()) {
      persistBlob(*blob, key, sender);
    } else {
      QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "Key not found: %s", key.c_str());
    }
  }
}
