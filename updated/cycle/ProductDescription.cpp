/*
 * Turns the installed property list into a ProductDescription and derives the cache paths from one
 * root. fr_update_init checks the file, its parse, the dictionary, the GUID list, each string and
 * the two server locations in that order. The first check that fails goes to log_and_exit, so
 * later lines rely on what earlier ones established. cachePlaces needs none of this and can be
 * called on its own.
 */
#include "updated/cycle/ProductDescription.h"

#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "updated/daemon/Exit.h"

namespace refresh::cycle {
namespace {

// An empty string passes; a missing key or a value of another type is refused.
std::string text(const platform::Value& description, const char* key) {
  const platform::Value* value = description.find(key);
  if (value == nullptr || !value->isString()) log_and_exit(kSetupFailure, "fr_update_init: CFDictionaryGetValue failed");
  return value->stringValue();
}

// Checks the shape only: a bare host name lacks "://" and is refused, as is a location holding a
// space, tab or newline.
void requireLocation(const std::string& location) {
  if (location.find("://") == std::string::npos || location.find_first_of(" \t\n") != std::string::npos)
    log_and_exit(kSetupFailure, "fr_update_init: CFURLCreateWithString failed");
}

}  // namespace

ProductDescription fr_update_init() {
  const std::filesystem::path file(platform::systemPath(kProductDescriptionFile));
  std::error_code error;
  // With the error_code overload a path that cannot be examined counts as no regular file instead
  // of throwing.
  if (!std::filesystem::is_regular_file(file, error))
    log_and_exit(kSetupFailure, "fr_update_init CFURLCreateDataAndPropertiesFromResource");
  const auto description = platform::plist::read(file);
  if (!description) log_and_exit(kSetupFailure, "fr_update_init CFPropertyListCreateFromXMLData");
  if (!description->isDictionary()) log_and_exit(kSetupFailure, "fr_update_init: CFGetTypeID failed");
  ProductDescription product;
  // An empty array passes; the vendor road then uses its default product identifier.
  const platform::Value* guids = description->find("GUIDs");
  if (guids == nullptr || !guids->isArray()) log_and_exit(kSetupFailure, "fr_update_init: CFDictionaryGetValue failed");
  for (const platform::Value& guid : guids->arrayValue()) {
    if (!guid.isString()) log_and_exit(kSetupFailure, "fr_update_init: CFDictionaryGetValue failed");
    product.guids.push_back(guid.stringValue());
  }
  product.updater = text(*description, "Updater");
  product.package = text(*description, "Package");
  product.url = text(*description, "URL");
  product.url2 = text(*description, "URL2");
  product.cid = text(*description, "CID");
  product.catalog = text(*description, "Catalog");
  product.server = text(*description, "Server");
  requireLocation(product.url);
  requireLocation(product.url2);
  return product;
}

// Builds names only; nothing is created on disk.
CachePlaces cachePlaces() {
  CachePlaces places;
  places.root = platform::systemPath("/Library/Caches/com.quarix.qau");
  places.downloadFolder = places.root + "/CID";
  places.restartFolder = places.root + "/Download";
  places.warehouse = places.root + "/warehouse";
  places.distribution = places.warehouse + "/CID";
  places.temporaryTemplate = places.root + "/.com.quarix.qau.tmp.XXXXXX";
  return places;
}

}  // namespace refresh::cycle
