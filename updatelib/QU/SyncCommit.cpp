// A synchronise's transfer and its commit: the download total, the copy of
// every package, then catalogues, customer file, outcomes and state file.
#include <boost/system/system_error.hpp>
#include <set>
#include <sstream>
#include <stdexcept>

#include "updatelib/QU/CatalogueCache.h"
#include "updatelib/QU/CatalogueData.h"
#include "updatelib/QU/Handle.h"
#include "updatelib/QU/PHandle.h"
#include "updatelib/QU/RepositoryFiles.h"
#include "updatelib/QU/SyncAdvisors.h"
#include "updatelib/QU/Synchronise.h"
#include "updatelib/QU/WarehouseData.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/bramble_system.h"
#include "updatelib/bramble/retailer/stream_text.h"

namespace QU::internal {

namespace {

bramble::folder_list presenceFolders(const std::wstring& line) { return {L"", L"catalogue", line}; }

}  // namespace

// In a supplements-only run the requested packages and the packages included in them are left out,
// since both carry the two flags. Supplements carry neither and are still copied.
bool Synchroniser::copied(const PackageToSync& package) const {
  if (package.missing) return false;
  return !(supplementsOnly_ && package.requested && package.supplementsOnly);
}

// Adds up the files that the local repository does not hold yet and reports the sum once. A base
// name counted for an earlier package is skipped, so files shared between packages do not inflate
// the total.
void Synchroniser::reportTotal() {
  const QU_ProgressCallback callback = session_.progressCallback();
  if (callback == nullptr) return;
  std::set<std::wstring> counted;
  std::uint64_t total = 0;  // saturating: declared sizes may be huge
  for (auto& package : plan_) {
    if (!copied(package)) continue;
    // Lets a failure while reading the file list be charged to this package's product.
    current_ = &package;
    bramble::file_to_sync_list files;
    package.catalogue->package_file_list(package.key1->line, package.key1->major, files, {}, {});
    local_->remove_existing(files, presenceFolders(package.key1->line));
    for (const auto& file : files) {
      if (counted.contains(file.base_name())) continue;
      // Compared by subtraction because the sum itself could wrap: with total at UINT64_MAX - 5, a
      // file of 10 gives UINT64_MAX.
      total = file.size() > UINT64_MAX - total ? UINT64_MAX : total + file.size();
    }
    for (const auto& file : files) counted.insert(file.base_name());
  }
  current_ = nullptr;
  try {
    callback(&session_, session_.progressUser(), "Total size to download: \n", progressValue(total));
  } catch (const std::exception&) {
  }
}

void Synchroniser::copy(PackageToSync& package) {
  if (!copied(package)) {
    package.synchronised = bramble::package_version();
    return;
  }
  const bramble::catalogue& catalogue = *package.catalogue;
  logAction(19463, "Syncing product " + utils::WideToNarrow(package.key1->line) + " " +
                       std::to_string(package.key1->major));
  bramble::package_version version;
  std::wstring attributes;
  const std::wstring entry = catalogue.version_entry(catalogue.product_entry(package.key1->line), version,
                                                     attributes, package.key1->major);
  ProgressAdvisor progress(package.product);
  FilterAdvisor filter(
      [&](bramble::contents_list& contents) {
        // Runs later, from within the copy, and refers to locals of this function; the filter is a
        // local as well, so it cannot outlive them.
        catalogue.decode_file_list(entry, std::wstring(), contents, {}, {});
      },
      package.product, package.decodePath, &progress);
  bramble::file_to_sync_list files;
  local_->copy_package_from(catalogue, package.key1->line, package.key1->major, *package.source, &progress,
                            {}, {}, &files, &filter);
  for (const auto& file : files) fileList_->add(file.base_name());
  // Read again after the copy, this time into the package, so the version is recorded only when
  // the copy did not throw.
  catalogue.version_entry(catalogue.product_entry(package.key1->line), package.synchronised, attributes,
                          package.key1->major);
}

// Publishes the run in stages: new files under temporary names, current files moved aside, new
// files moved in, then outcomes and state file. committed_ carries the result from stage to stage;
// it is still false when the first stage fails, which leads straight to the restore branch.
void Synchroniser::commit() {
  for (const auto& [name, data] : warehouses_)
    if (data->catalogueData() && !data->catalogueData()->presetSource())
      catalogues_->addCatalogue(data->catalogueData()->catalogue(), data->catalogueData()->packageSource());

  const std::wstring customerFile = session_.localCFName();
  const std::wstring temporary = customerFile + L".tmp";
  const std::wstring old = customerFile + L".old";
  bool movedAside = false;
  bool customerData = false;
  bool written = true;
  try {
    catalogues_->writeCataloguesToTempFiles(*files_);
    const std::string data = session_.customerData();
    customerData = !data.empty();
    if (customerData) {
      const auto out = files_->write_stream(temporary);
      // The stream is finished and tested here so that a write error shows before any current file
      // has been moved.
      if (!out || !*out || !(*out << data) || !bramble::finish_output_stream(*out))
        throw std::runtime_error("Can't write customer file: " + utils::WideToNarrow(temporary));
    }
  } catch (const std::exception& error) {
    logError(35426, std::string("Could not write catalogue: ") + error.what());
    written = false;
  }

  if (written) {
    committed_ = catalogues_->renameOldCatalogueFiles(*files_);
    try {
      files_->erase(old);
      // Without a customer file, as on a first run, movedAside stays false and the restore step
      // does not look for a backup.
      if (bramble_system::file_exists(files_->file_name(customerFile))) {
        files_->rename(customerFile, old);
        movedAside = true;
      }
    } catch (const boost::system::system_error& error) {
      logError(23453, std::string("Failed to back up customer file. Error: ") + error.what());
      committed_ = false;
    }
  }
  if (committed_) {
    // Every new file in place, or none: a half commit is restored whole.
    committed_ = catalogues_->renameTempCatalogueFiles(*files_);
    if (committed_ && customerData) {
      try {
        files_->rename(temporary, customerFile);
      } catch (const std::exception& error) {
        logError(78364, std::string("Could not move customer file into place. Error: ") + error.what());
        committed_ = false;
      }
    }
  }
  if (!committed_) {
    catalogues_->restoreOldCatalogueFiles(*files_);
    try {
      // Only this commit's copy: an earlier run's ".old" is no backup of the current file.
      if (movedAside) files_->rename(old, customerFile);
    } catch (const std::exception& error) {
      logError(59847, std::string("Could not restore customer file. Error: ") + error.what());
    }
    try {
      files_->erase(temporary);
    } catch (const std::exception&) {
      // A stray temporary file is written over by the next commit.
    }
    return;
  }
  // The outcomes come first because they fill the records that the state file is written from. A
  // failure to write that file changes the run's result but does not undo the renames above.
  setOutcomes();
  committed_ = writeStateFile();
}

// Relies on the plan's order: requested packages stand ahead of the supplements appended behind
// them. The record is assigned at the requested package and extended at each supplement; the other
// way round, the assignment would wipe the supplements collected so far.
void Synchroniser::setOutcomes() {
  for (auto& package : plan_) {
    // A package that never got a key1 is passed over, and its product keeps the outcome it had.
    if (!package.key1) continue;
    PHandle& product = *package.product;
    // Tested before the package's role, so it applies to included packages and supplements as well
    // as to requested ones.
    if (package.synchronised.major == 0) {
      product.setSynchroniseOutcome(12, std::string());
    } else if (package.included) {
    } else if (package.requested) {
      package.record = PackageVersion(session_.remoteName(), product.rigidName(), product.version(),
                                      product.baseVersion());
      package.record.packageVersion = package.synchronised;
      product.setSynchroniseOutcome(0, std::string());
    } else {
      for (auto& owner : plan_) {
        // Finds the requested entry of the same product. A supplement of a supplement inherits
        // that product too, so it lands in the same record.
        if (owner.product != package.product || !owner.requested || owner.included) continue;
        owner.record.supplements.push_back(
            {package.warehouseName, utils::WideToNarrow(package.key1->line), package.synchronised});
        break;
      }
    }
  }
}

// Writes to a temporary name and renames last, so a failed write leaves the previous state file
// alone. Only requested packages that are not included get an entry of their own; supplements
// appear through their owner's record.
bool Synchroniser::writeStateFile() {
  const std::wstring name = L"catalogue/qulstate." + utils::NarrowToWide(session_.localName());
  const std::wstring temporary = name + L".tmp";
  try {
    const auto out = files_->write_stream(temporary);
    if (!out || !*out) throw std::runtime_error("Can't open " + utils::WideToNarrow(temporary));
    *out << kPackageVersionHead;
    for (const auto& package : plan_)
      if (package.requested && !package.included) package.record.toXML(*out);
    *out << kPackageVersionTail;
    if (!bramble::finish_output_stream(*out))
      throw std::runtime_error("Can't write " + utils::WideToNarrow(temporary));
    files_->rename(temporary, name);
    return true;
  } catch (const std::exception& error) {
    logError(35427, std::string("Could not write state file: ") + error.what());
    // A failing cleanup is swallowed so that the caller still gets the false result.
    try {
      files_->erase(temporary);
    } catch (const std::exception&) {
    }
    return false;
  }
}

}  // namespace QU::internal
