/*
 * Commits a set of catalogues to the local repository in steps, so that a failure partway can be
 * undone. Catalogues are added first, then written to temporary files; after that the current
 * files are moved aside and the temporary ones renamed into place. Each entry records in oldName
 * and placed how far its file got, and the restore step relies on those two to decide what to
 * undo. Writing throws on failure, while the two rename steps log and return false, and no step
 * here starts the restore by itself.
 */
#include "updatelib/QU/CatalogueCache.h"

#include <boost/system/system_error.hpp>
#include <stdexcept>

#include "updatelib/QU/Handle.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/bramble_system.h"
#include "updatelib/bramble/retailer/retry.h"
#include "updatelib/bramble/retailer/stream_text.h"

namespace QU::internal {

namespace {

constexpr int kMoveAsideAttempts = 10;

}  // namespace

void CatalogueCache::logError(int number, const std::string& text) const {
  if (session_.loggingLevel() >= 2) session_.internalLogError(number, text);
}

void CatalogueCache::addCatalogue(const bramble::shared_ptr<bramble::catalogue>& catalogue,
                                  const bramble::shared_ptr<bramble::package_source>& source) {
  auto entry = std::make_shared<CatalogueCacheEntry>();
  entry->catalogue = catalogue;
  entry->source = source;
  entry->fileName = L"catalogue/" + catalogue->name();
  if (entry->fileName.find(L".xml") == std::wstring::npos) entry->fileName += L".xml";
  // Keyed by the file: "main" and "main.xml" are one catalogue, which two
  // entries would write, move aside and place twice.
  entries_[entry->fileName] = std::move(entry);
}

void CatalogueCache::writeCataloguesToTempFiles(const RepositoryFiles& local) {
  bramble_system::make_directory(local.file_name(L"catalogue"));
  for (auto& [name, entry] : entries_) {
    entry->tempName = entry->fileName + L".tmp";
    // Clears what an earlier commit may have left in the entry; restoreOldCatalogueFiles() would
    // otherwise act on a move that is not part of this one.
    entry->oldName.clear();
    entry->placed = false;
    local.erase(entry->tempName);
    const auto out = local.write_stream(entry->tempName);
    // A short file must never be committed: the stream is checked once closed.
    if (!out || !*out || !entry->catalogue->write_to(*out) || !bramble::finish_output_stream(*out))
      throw std::runtime_error("Can't write catalogue file: " + utils::WideToNarrow(entry->tempName));
  }
}

bool CatalogueCache::renameOldCatalogueFile(const RepositoryFiles& local, CatalogueCacheEntry& entry) {
  try {
    const std::wstring old = entry.fileName + L".old";
    // A backup left by an earlier run is removed first, so that the backup a restore puts back is
    // the one made here.
    local.erase(old);
    // With no current file there is nothing to move. oldName stays empty, which the restore later
    // reads as a catalogue that is new.
    if (!bramble_system::file_exists(local.file_name(entry.fileName))) return true;
    for (int attempt = 0; attempt < kMoveAsideAttempts; ++attempt) {
      // A failed rename, a file-system error too, is one failed attempt.
      try {
        local.rename(entry.fileName, old);
        // The move counts only once the name is free, and oldName is set only then.
        if (!bramble_system::file_exists(local.file_name(entry.fileName))) {
          entry.oldName = old;
          return true;
        }
      } catch (const std::exception&) {
      }
      session_.retryClock().pause(1);
    }
    logError(12894, "Sync failed to create backup of: " + utils::WideToNarrow(entry.fileName));
    return false;
  } catch (const boost::system::system_error&) {
    logError(23525, "Sync failed to rename catalogue: " + utils::WideToNarrow(entry.fileName));
    return false;
  }
}

bool CatalogueCache::renameOldCatalogueFiles(const RepositoryFiles& local) {
  bool all = true;
  // The call stands before the && so that the remaining entries are still tried after one has
  // failed.
  for (auto& [name, entry] : entries_) all = renameOldCatalogueFile(local, *entry) && all;
  return all;
}

bool CatalogueCache::renameTempCatalogueFiles(const RepositoryFiles& local) {
  bool all = true;
  for (auto& [name, entry] : entries_) {
    try {
      local.rename(entry->tempName, entry->fileName);
      // Set only after the rename returned, so the restore does not erase a file that this commit
      // did not place.
      entry->placed = true;
    } catch (const std::exception& error) {
      logError(62134, std::string("Could not move catalogue into place. Error: ") + error.what());
      all = false;
    }
  }
  return all;
}

void CatalogueCache::restoreOldCatalogueFiles(const RepositoryFiles& local) {
  for (auto& [name, entry] : entries_) {
    // Each entry has its own try, so one failed restore does not keep the others from being put
    // back.
    try {
      if (!entry->oldName.empty()) {
        local.rename(entry->oldName, entry->fileName);
        // Cleared after the rename: a second call skips this entry, while a failed one keeps its
        // name and can be tried again.
        entry->oldName.clear();
      } else if (entry->placed) {
        local.erase(entry->fileName);  // new in this commit: nothing was there before
      }
      entry->placed = false;
    } catch (const std::exception& error) {
      logError(42354, std::string("Could not restore catalogue. Error: ") + error.what());
    }
  }
}

}  // namespace QU::internal
