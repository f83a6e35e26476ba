#pragma once

#include <memory>
#include <optional>
#include <string>

#include "updatelib/QU/CatalogueData.h"

namespace QU {

class Handle;
class PHandle;
struct UpdateSource;

namespace internal {

// A warehouse of the metadata: its catalogue data, the session, the update
// source it came from (none after a local read), a release cursor and the
// catalogue's dictionaries (none when the catalogue names no dictionary
// catalogue).
class Warehouse : public CatalogueData {
 public:
  Warehouse(const bramble::shared_ptr<bramble::catalogue>& catalogue,
            const bramble::shared_ptr<bramble::package_source>& source, Handle* session,
            std::shared_ptr<UpdateSource> updateSource);
  ~Warehouse() override = default;

  // The release at the cursor as a new product handle of the session, the
  // cursor moved on; null at the end. A version that cannot be resolved
  // throws and leaves the cursor where it is.
  std::shared_ptr<PHandle> getProductRelease();
  // The release's package version as the catalogue lists it.
  bramble::package_version getVersion(const bramble::product_release& release) const;
  // The release for the handle's three texts; QU::NoProductFoundException
  // when none matches.
  bramble::shared_ptr<bramble::product_release> matchProduct(const PHandle& product) const;
  // The answer for the handle's release (else the one its texts name);
  // nothing without a release.
  std::optional<std::string> queryProductMetadata(const PHandle& product, const std::string& language,
                                                  const std::string& key, int index) const;

  Handle* session() const { return session_; }
  const std::shared_ptr<UpdateSource>& updateSource() const { return updateSource_; }
  const bramble::dictionary_list& dictionaries() const { return dictionaries_; }
  bramble::product_release_list::const_iterator& releaseCursor() { return cursor_; }

 private:
  Handle* session_;
  std::shared_ptr<UpdateSource> updateSource_;
  bramble::product_release_list::const_iterator cursor_;
  bramble::dictionary_list dictionaries_;
};

}  // namespace internal
}  // namespace QU
