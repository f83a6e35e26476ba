// A synchronise's run, its plan and the mapping of its failures.
#include "updatelib/QU/Synchronise.h"

#include <stdexcept>

#include "updatelib/QU/CatalogueCache.h"
#include "updatelib/QU/CatalogueData.h"
#include "updatelib/QU/FileList.h"
#include "updatelib/QU/Handle.h"
#include "updatelib/QU/PHandle.h"
#include "updatelib/QU/RepositoryFiles.h"
#include "updatelib/QU/SyncAdvisors.h"
#include "updatelib/QU/UpdateSource.h"
#include "updatelib/QU/Warehouse.h"
#include "updatelib/QU/WarehouseData.h"
#include "updatelib/QU/exceptions.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/catalogue_exceptions.h"
#include "updatelib/bramble/retailer/customer_file.h"
#include "updatelib/bramble/retailer/http_exceptions.h"
#include "updatelib/crypto/hash_exception.h"

namespace QU {

namespace {

// Gives a warehouse name one spelling for comparisons and lookups: "A" and "A.xml" both become
// "A.xml". The search finds ".xml" anywhere in the name, so "a.xml.b" stays as it is.
std::string withXml(std::string name) {
  if (name.find(".xml") == std::string::npos) name += ".xml";
  return name;
}

std::string keyText(const bramble::qddsv2_product_key& key) {
  return utils::WideToNarrow(key.rigid_name) + " " + utils::WideToNarrow(key.version) + " " +
         utils::WideToNarrow(key.base_version);
}

std::string productText(const PHandle& product) {
  return product.rigidName() + " " + product.version() + " " + product.baseVersion();
}

}  // namespace

// Fills only the fields that are still empty, so values taken from the product's own warehouse
// win. The same holds for the product's catalogue store: it is created from this package's data
// only when the product has none.
void PackageToSync::setDefaults(const WarehouseData& warehouse, const CatalogueData& data) {
  if (!catalogue) catalogue = data.catalogue();
  if (!source) source = data.packageSource();
  if (!releases) releases = data.productReleases();
  if (!updateSource) updateSource = warehouse.getUpdateSource();
  if (product->catalogueStore() == nullptr)
    product->withCatalogueStore(std::make_unique<CatalogueData>(catalogue, source, releases));
}

int doSynchronise(Handle& session, bool supplementsOnly) {
  internal::Synchroniser synchroniser(session, supplementsOnly);
  return synchroniser.run();
}

namespace internal {

Synchroniser::Synchroniser(Handle& session, bool supplementsOnly)
    : session_(session), supplementsOnly_(supplementsOnly) {}

// Defined here because the unique_ptr members need the complete types, which the header only
// declares.
Synchroniser::~Synchroniser() = default;

void Synchroniser::logError(int number, const std::string& text) const {
  if (session_.loggingLevel() >= 2) session_.internalLogError(number, text);
}

void Synchroniser::logAction(int number, const std::string& text) const {
  if (session_.loggingLevel() >= 4) session_.internalLogAction(number, text);
}

// Without a current package, as between the stages of a run, no product is given the status.
void Synchroniser::setStatus(int status, const std::string& message) const {
  if (current_ != nullptr) current_->product->setSynchroniseOutcome(status, message);
}

void Synchroniser::logProxyDetails(int number) const {
  if (current_ == nullptr || current_->product == nullptr || session_.loggingLevel() < 4) return;
  const Warehouse* warehouse = current_->product->warehouse();
  if (warehouse == nullptr || !warehouse->updateSource()) return;
  const std::string& proxy = warehouse->updateSource()->proxy;
  session_.internalLogAction(number, proxy.empty() ? "No proxy was used." : "Proxy used was: \"" + proxy + "\".");
}

// Returns the metadata code when reading the metadata fails, otherwise 6 for a cancelled run, 0
// for a committed one, 10 for a stale warehouse and 4 for other failures. A product's own status
// can be finer: a hash failure sets 7 on the product while the run returns 4.
int Synchroniser::run() {
  try {
    session_.clearLog();
    // Products that the run never reaches keep this 11.
    for (const auto& product : session_.products()) product->setSynchroniseOutcome(11, std::string());
    const int metadata = session_.readRemoteMetadata();
    if (metadata != 0) {
      logError(43077, "Failed to read remote metadata in synchronise");
      return metadata;
    }
    catalogues_ = std::make_unique<CatalogueCache>(session_);
    local_ = bramble::mutable_package_source::locate(L"file", utils::NarrowToWide(session_.localRepository()), L"");
    fileList_ = std::make_shared<FileListAdvisor>();
    if (!local_) throw std::runtime_error("Could not create local repository package source for Synchronization.");
    files_ = session_.repositoryFiles(local_);

    bool planned = true;
    // Failures are mapped here instead of leaving the function, so the file list below is saved
    // even after a broken or cancelled copy, with the names collected up to then.
    try {
      planAndCopy();
    } catch (...) {
      mapFailure();
      planned = false;
    }
    if (planned) commit();
    utils::SaveFileList(session_.localRepository(), session_.localName() + ".file.txt", fileList_->names());
    if (cancelled_) return 6;
    if (committed_) return 0;
    return stale_ ? 10 : 4;
  } catch (const std::runtime_error& error) {
    logError(84342, error.what());
    return 4;
  }
}

// Sorts the exception in flight by rethrowing it, so it may only be called from inside a catch
// block; with nothing in flight the bare throw ends the process. The first matching handler wins,
// so a derived type must stand above its base, and std::exception has to stay last.
void Synchroniser::mapFailure() {
  try {
    throw;
  } catch (const NoMoreWarehouseSourcesException&) {
    logError(35364, "Out of update sources");
  } catch (const WarehouseStaleException&) {
    logError(53596, "Warehouse out of date");
    logProxyDetails(19675);
    stale_ = true;
    setStatus(10, std::string());
  } catch (const crypto::hash_exception& error) {
    logError(73342, error.what());
    logProxyDetails(43568);
    setStatus(7, error.what());
  } catch (const bramble::user_break_exception&) {
    cancelled_ = true;
    setStatus(6, std::string());
  } catch (const bramble::proxy_authentication_error& error) {
    logError(99645, error.what());
    logProxyDetails(34125);
    setStatus(8, error.what());
  } catch (const bramble::authentication_error& error) {
    logError(21569, error.what());
    logProxyDetails(23158);
    setStatus(4, error.what());
  } catch (const bramble::http_server_exception& error) {
    logError(59264, error.what());
    logProxyDetails(23144);
    setStatus(4, error.what());
  } catch (const bramble::stream_exception& error) {
    logError(83521, error.what());
    logProxyDetails(56729);
    setStatus(4, error.what());
  } catch (const NoProductFoundException& error) {
    logError(96874, error.what());
    logProxyDetails(56239);
    setStatus(9, error.what());
  } catch (const bramble::detailed_exception& error) {
    logError(35582, error.what());
    logProxyDetails(73512);
    setStatus(4, error.what());
  } catch (const std::exception& error) {
    logError(32425, error.what());
    logProxyDetails(86531);
    setStatus(4, error.what());
  }
  committed_ = false;
}

// The whole plan is resolved before the first package is copied, so a package that cannot be found
// stops the run without a transfer. The total and the copy both depend on the key1 and catalogue
// that the earlier steps filled in.
void Synchroniser::planAndCopy() {
  planRequested();
  resolve();
  reportTotal();
  for (auto& package : plan_) {
    current_ = &package;
    copy(package);
  }
  // Cleared only on success: after a throw, current_ must still point to the failing package,
  // because mapFailure sets its product's status.
  current_ = nullptr;
}

// Entries are stored under the warehouse data's own name, so that name must agree with withXml for
// a warehouse to be found again and shared.
std::shared_ptr<WarehouseData> Synchroniser::warehouseData(const std::string& name) {
  const auto found = warehouses_.find(withXml(name));
  return found != warehouses_.end() ? found->second : nullptr;
}

// Makes one plan entry for each product of the session. A product whose warehouse already has a
// catalogue uses that one; the others get warehouse data by name, so two products from the same
// warehouse share one object.
void Synchroniser::planRequested() {
  for (const auto& handle : session_.products()) {
    PHandle& product = *handle;
    if (product.rigidName().empty()) throw std::runtime_error("Missing Package name in Payload.");
    PackageToSync package;
    package.warehouseName = product.getWarehouseName();
    package.release = product.productRelease();
    package.product = &product;
    if (const Warehouse* warehouse = product.warehouse()) {
      package.catalogue = warehouse->catalogue();
      package.source = warehouse->packageSource();
      package.releases = warehouse->productReleases();
      package.updateSource = warehouse->updateSource();
      catalogues_->addCatalogue(package.catalogue, package.source);
    }
    if (package.source) package.source->setAdvisor(fileList_.get());
    package.key2 = bramble::qddsv2_product_key(product.rigidName(), product.version(), product.baseVersion(),
                                               std::string());
    package.requested = true;
    package.supplementsOnly = supplementsOnly_;
    logAction(96736, "Looking for package " + productText(product));
    if (!package.catalogue) {
      std::shared_ptr<WarehouseData> data = warehouseData(package.warehouseName);
      if (!data) {
        data = std::make_shared<WarehouseData>(session_, package.warehouseName, local_, fileList_, true);
        data->setUpdateSources(session_.updateSources());
        warehouses_[data->name()] = data;
      }
      const std::shared_ptr<CatalogueData> catalogueData = data->getCatalogueData();
      package.setDefaults(*data, *catalogueData);
    }
    // Comes after the defaults so that it replaces the remote source. Packages included in this
    // one inherit the local source, while supplements take theirs from their own warehouse.
    if (supplementsOnly_) package.source = local_;
    plan_.push_back(std::move(package));
  }
}

// Finds key1 and release for each package and appends what it leads to, until nothing new turns
// up. With A planned, supplement S and included package I, the loop visits A, appends S and I,
// then visits both of those in turn.
void Synchroniser::resolve() {
  // Packages appended on the way are visited too: a list's end stays its end.
  for (auto& package : plan_) {
    current_ = &package;
    // A failed lookup is not final here. The test for a release below decides: a requested product
    // may be set aside as missing, while a package reached from another one ends the run.
    try {
      if (!package.key1 && package.key2)
        package.key1 = bramble::qdds2_to_qdds1_version_conversion(*package.releases, *package.key2);
      if (package.key1 && !package.key1->line.empty() && !package.release)
        package.release = bramble::release_for_version(*package.releases, *package.key1);
    } catch (const NoProductFoundException&) {
    }
    if (package.release) {
      addSupplements(package);
      addIncluded(package);
      continue;
    }
    if (package.requested && !package.included && isMissing(package)) {
      package.missing = true;
      continue;
    }
    const std::string name = package.key2 ? utils::WideToNarrow(package.key2->rigid_name) : std::string();
    if (package.key2) logError(43425, "Failed to find package " + name);
    throw NoProductFoundException(name);
  }
  current_ = nullptr;
}

// Refuses a package only when an ancestor has the same warehouse and key2. A leading to B leading
// to A stops at the second A, but a supplement shared by two products is planned once under each.
bool Synchroniser::append(PackageToSync package) {
  // Products that supplement or include each other would plan without end.
  for (const PackageToSync* above = package.parent; above != nullptr; above = above->parent) {
    if (withXml(above->warehouseName) == withXml(package.warehouseName) && above->key2 && package.key2 &&
        *above->key2 == *package.key2) {
      logError(42655, "Product planned above itself: " + keyText(*package.key2));
      return false;
    }
  }
  // The parent pointers and current_ point into plan_, so it has to be a container that keeps its
  // elements in place while it grows, as a list does.
  plan_.push_back(std::move(package));
  return true;
}

// Plans each supplement under the same product, with a decode path that extends the package's own.
// The requested flag stays false, which is what lets a supplements-only run copy it.
void Synchroniser::addSupplements(PackageToSync& package) {
  if (!package.release->has_attribute("Supplements")) return;
  bramble::product_attribute::value_vector values;
  package.release->attribute_from_name("Supplements").copy_values(values);
  for (const auto& value : values) {
    const auto* supplement = dynamic_cast<const bramble::supplement_value*>(value.get());
    if (supplement == nullptr) throw std::runtime_error("Invalid supplement specification.");
    PackageToSync next;
    bramble::path decodePath(package.decodePath);
    decodePath.append(utils::NarrowToWide(supplement->decode_path()));
    next.decodePath = decodePath.full_path();
    next.product = package.product;
    next.warehouseName = supplement->subscription().catalogue();
    next.key2 = supplement->subscription().product_key();
    next.parent = &package;
    logAction(49502, "Found supplement " + keyText(*next.key2));
    std::shared_ptr<WarehouseData> data = warehouseData(next.warehouseName);
    if (!data) {
      data = std::make_shared<SupplementWarehouseData>(session_, next.warehouseName, local_, fileList_,
                                                       package.updateSource);
      data->setPresetSource({});
      data->updateLocalTimestamp();
      warehouses_[data->name()] = data;
    }
    const auto& locations = supplement->subscription().locations();
    // Done for a warehouse that is already known too, since another supplement may list other
    // locations, and ahead of getCatalogueData so that they are in place when the catalogue is
    // asked for.
    data->addUrlSources(std::vector<std::string>(locations.begin(), locations.end()));
    const std::shared_ptr<CatalogueData> catalogueData = data->getCatalogueData();
    next.setDefaults(*data, *catalogueData);
    append(std::move(next));
  }
}

// Included packages come from the same catalogue as the package that holds them, so they inherit
// its source, releases and update source; only keys, release and decode path are their own.
void Synchroniser::addIncluded(PackageToSync& package) {
  const bramble::catalogue& catalogue = *package.catalogue;
  bramble::package_version version;
  std::wstring attributes;
  const std::wstring entry = catalogue.version_entry(catalogue.product_entry(package.key1->line), version, attributes,
                                                     package.key1->major);
  bramble::sub_package_list pairs;
  catalogue.sub_packages(entry, package.decodePath, pairs, {}, {});
  for (const auto& [path, versionEntry] : pairs) {
    PackageToSync next;
    next.key2 = catalogue.key_from_version_entry(versionEntry);
    // Runs outside the inner try of resolve, so a NoProductFoundException from here ends the run.
    next.key1 = bramble::qdds2_to_qdds1_version_conversion(*package.releases, *next.key2);
    next.decodePath = path.full_path();
    next.warehouseName = package.warehouseName;
    next.product = package.product;
    next.catalogue = package.catalogue;
    next.source = package.source;
    next.releases = package.releases;
    next.updateSource = package.updateSource;
    next.included = true;
    // Both flags are handed down so that copied() treats an included package like its owner.
    next.requested = package.requested;
    next.supplementsOnly = package.supplementsOnly;
    next.release = bramble::release_for_version(*package.releases, *next.key1);
    next.parent = &package;
    // Taken before next is moved from, as its key cannot be relied on afterwards.
    const std::string text = keyText(*next.key2);
    if (append(std::move(next))) logAction(45378, "Found included product " + text);
  }
}

// Separates a product that is absent, which the run can pass over, from one that could not be
// resolved for another reason, which makes resolve throw. No product entry means missing; a
// version list that cannot be read does not, because it proves nothing.
bool Synchroniser::isMissing(const PackageToSync& package) {
  const PHandle& product = *package.product;
  logError(64711, "Full product instance missing: " + productText(product));
  const bramble::catalogue& catalogue = *package.catalogue;
  std::wstring entry;
  try {
    entry = catalogue.product_entry(utils::NarrowToWide(product.rigidName()));
  } catch (const bramble::missing_product_exception&) {
    return true;
  }
  bramble::major_list majors;
  try {
    catalogue.available_versions(entry, majors);
  } catch (const bramble::version_file_exception&) {
    return false;
  }
  if (product.version().find('.') != std::string::npos) {
    for (const int major : majors) {
      bramble::package_version version;
      std::wstring attributes;
      try {
        catalogue.version_entry(entry, version, attributes, major);
      } catch (const bramble::version_exception&) {
        // The unreadable version might be the one wanted, so the product is not called missing.
        return false;
      }
      if (utils::WideToNarrow(version.label) == product.version()) return false;
    }
  } else {
    // A version without a dot is not compared with labels. The product counts as missing only if
    // each listed major has a release: with majors 1 and 2, one lacking release gives false. An
    // empty list gives true.
    for (const int major : majors)
      if (!bramble::release_for_version(*package.releases,
                                        bramble::qddsv1_product_key(utils::NarrowToWide(product.rigidName()), major)))
        return false;
  }
  logError(42466, "Product missing " + productText(product));
  return true;
}

}  // namespace internal
}  // namespace QU
