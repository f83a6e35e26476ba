/*
 * Builds a document for the chosen paths, writes its scan record through the settings protocol and
 * shows the document's windows with the outcome of that write. A record is stored under the scan's
 * identifier, while the lookup of existing definitions goes through an array keyed by user id.
 * Documents live in `documents_` until their closed handler has run and a later turn of the run
 * loop drops them.
 */
#include "uiserver/itemscan/FinderItemScans.h"

#include <unistd.h>

#include <exception>

namespace uiserver {

namespace {

const platform::Value kSender(kItemScanSender);

// This user's stored definitions, decoded; undecodable ones are skipped.
std::vector<std::shared_ptr<foundation::ScanObject>> storedScans(QAVGlobalSettingsProtocol& scans) {
  std::vector<std::shared_ptr<foundation::ScanObject>> found;
  // The key is the real user id in decimal, so user 501 reads the array under "501".
  const platform::Value records = scans.arrayForKey(std::to_string(::getuid()));
  const platform::Array* array = records.asArray();
  if (!array) return found;
  for (const platform::Value& record : *array) {
    // A record without "ScanData", or with something other than data there, is passed over and the
    // rest are still read.
    const platform::Value* data = record.find("ScanData");
    const platform::Data* archive = data ? data->asData() : nullptr;
    if (!archive) continue;
    try {
      if (auto scan = foundation::scanObjectFromArchive(*archive)) found.push_back(std::move(scan));
    } catch (const std::exception&) {
      // Another program's broken record is not ours to mend.
    }
  }
  return found;
}

}  // namespace

FinderItemScans::FinderItemScans(platform::ui::Application& application, QAVGlobalSettingsProtocol& scans,
                                 FinderItemScanPartners partners)
    : application_(application), scans_(scans), partners_(std::move(partners)) {
  partners_.remove = [this](const std::string& identifier) { remove(identifier); };
}

void FinderItemScans::remove(const std::string& identifier) {
  // The definition and its results lie under two keys: identifier "A" clears "A" and "A-results".
  scans_.removeObjectForKey(identifier, kSender);
  scans_.removeObjectForKey(identifier + "-results", kSender);
}

bool FinderItemScans::store(FinderItemScan& document) {
  const auto archive = foundation::scanObjectArchive(document.scan());
  // With no archive nothing is written, so the caller gets false and no half-made record is left.
  if (!archive) return false;
  scans_.setObject(platform::Value(platform::Dictionary{
                       {"ScanData", platform::Value(*archive)},
                       {"ScanOwner", platform::Value(static_cast<std::int64_t>(document.scan().scanOwnerUID()))}}),
                   document.identifier(), kSender);
  // The store is one-way: only a read on the same connection tells that it arrived.
  return scans_.objectForKey(document.identifier()).isDictionary();
}

FinderItemScan& FinderItemScans::scanFiles(const std::vector<std::string>& paths) {
  FinderItemScanPartners partners = partners_;
  auto document = std::make_unique<FinderItemScan>(application_, partners);
  FinderItemScan* raw = document.get();
  document->addScanItems(paths);
  // The first predefined scan lends its options to the new one; with none stored, the document
  // keeps the options it was made with.
  for (const auto& stored : storedScans(scans_)) {
    if (stored->scanGroupType() == foundation::kScanObjectGroupTypePredefined) {
      document->scan().setScanOptions(stored->scanOptions());
      break;
    }
  }
  documents_.push_back(std::move(document));
  const bool stored = store(*raw);
  raw->setClosedHandler([this, raw] {
    // Dropped on a later turn: the document is still inside its close.
    application_.runLoop().post([this, raw, alive = std::weak_ptr<bool>(alive_)] {
      // `alive_` goes with this object, so a turn that runs after its destruction stops here
      // before touching `documents_`.
      if (!alive.lock()) return;
      documents_.remove_if([raw](const std::unique_ptr<FinderItemScan>& d) { return d.get() == raw; });
    });
  });
  raw->showWindows(stored);
  return *raw;
}

void FinderItemScans::removeOldFinderItemScans() {
  for (const auto& stored : storedScans(scans_)) {
    if (stored->scanGroupType() == foundation::kScanObjectGroupTypeFinderItem && stored->scanIdentifier())
      remove(*stored->scanIdentifier());
  }
}

}  // namespace uiserver
