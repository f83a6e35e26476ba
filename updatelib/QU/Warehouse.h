#pragma once

#include <memory>

#include "updatelib/QU/CatalogueData.h"

namespace QU {

class Handle;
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
