#pragma once

#include <map>
#include <memory>
#include <string>

#include "updatelib/bramble/retailer/catalogue.h"
#include "updatelib/bramble/retailer/package_source.h"
#include "updatelib/QU/RepositoryFiles.h"

namespace QU {

class Handle;

namespace internal {

struct CatalogueCacheEntry {
  bramble::shared_ptr<bramble::catalogue> catalogue;
  bramble::shared_ptr<bramble::package_source> source;  // kept alive with the catalogue
  std::wstring fileName;                                // "catalogue/<name>[.xml]"
  std::wstring tempName;
  std::wstring oldName;  // set while the current file is moved aside
  bool placed = false;   // the new file was moved into place
};

// The catalogues a synchronise commits: written beside the current files,
// the current ones moved aside, the new ones moved into place, or the old
// ones put back. Runs on the synchronise's thread.
class CatalogueCache {
 public:
  explicit CatalogueCache(Handle& session) : session_(session) {}

  // Replaces an entry of the same catalogue file.
  void addCatalogue(const bramble::shared_ptr<bramble::catalogue>& catalogue,
                    const bramble::shared_ptr<bramble::package_source>& source);
  // Throws when a catalogue cannot be written whole.
  void writeCataloguesToTempFiles(const RepositoryFiles& local);
  // True only when every current file was moved aside (or there was none).
  bool renameOldCatalogueFiles(const RepositoryFiles& local);
  // True only when every new file is in place.
  bool renameTempCatalogueFiles(const RepositoryFiles& local);
  // The old files back; a catalogue new in this commit is erased again.
  void restoreOldCatalogueFiles(const RepositoryFiles& local);

  std::size_t size() const { return entries_.size(); }

 private:
  bool renameOldCatalogueFile(const RepositoryFiles& local, CatalogueCacheEntry& entry);
  void logError(int number, const std::string& text) const;

  Handle& session_;
  std::map<std::wstring, std::shared_ptr<CatalogueCacheEntry>> entries_;
};

}  // namespace internal
}  // namespace QU
