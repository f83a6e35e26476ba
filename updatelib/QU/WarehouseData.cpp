/*
 * Finds the catalogue data of one warehouse and steps through the places it can come from.
 * getCatalogueData() fetches through the customer file and keeps the result; when a place fails,
 * failCatalogue() drops that result, moves on and says whether another fetch is worth trying. The
 * position is split: urlCursor_ lives here, while the source index and the alias and URL numbers
 * sit in the customer file's cursor.
 */
#include "updatelib/QU/WarehouseData.h"

#include <algorithm>
#include <sstream>

#include "updatelib/QU/CatalogueData.h"
#include "updatelib/QU/CustomerFile.h"
#include "updatelib/QU/Handle.h"
#include "updatelib/QU/Staleness.h"
#include "updatelib/QU/UpdateSource.h"
#include "updatelib/QU/small_document.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/customer_file_XML_handler.h"
#include "updatelib/bramble/retailer/retry.h"

namespace QU {

// The suffix test looks for ".xml" anywhere in the name: "main" becomes "main.xml", while
// "main.xml.old" stays as it is.
WarehouseData::WarehouseData(Handle& session, const std::string& name,
                             const bramble::shared_ptr<bramble::mutable_package_source>& local,
                             const std::shared_ptr<bramble::advisor>& advisor, bool customerData)
    : name_(name.find(".xml") == std::string::npos ? name + ".xml" : name),
      customerDataFlag_(customerData),
      customerFile_(std::make_shared<internal::CustomerFile>(session, local, advisor)) {
  updateLocalTimestamp();
  if (!customerDataFlag_) return;
  try {
    if (const auto text = readSmallDocument(*local, session.localCFName())) {
      std::istringstream in(*text);
      std::string description;
      bramble::read_customer_file(in, description, lastAssigned_, lastModified_, customerFileName_);
    }
  } catch (const std::exception&) {
    // A local customer file that cannot be read leaves the texts empty.
  }
}

WarehouseData::~WarehouseData() = default;

void WarehouseData::updateLocalTimestamp() {
  localTimestamp_ = catalogueTimestamp(*customerFile_->localSource(), utils::NarrowToWide(name_));
}

std::shared_ptr<UpdateSource> WarehouseData::getUpdateSource() const { return customerFile_->getUpdateSource(); }

std::shared_ptr<CatalogueData> WarehouseData::getCatalogueData() {
  // A callable for retry(): it stores its result in the warehouse, so the value survives the
  // attempt that produced it.
  class attempt final : public IRetryObject {
   public:
    explicit attempt(WarehouseData& warehouse) : warehouse_(warehouse) {}
    void operator()() override {
      warehouse_.catalogueData_ = warehouse_.customerFile_->getCatalogueData(warehouse_);
    }

   private:
    WarehouseData& warehouse_;
  } fetch(*this);
  retry(fetch, 5, customerFile_->session().retryClock());
  return catalogueData_;
}

// Tries the remaining URLs of a Quarix source first, then the next source. With two URLs, the
// first failure moves urlCursor_ from 0 to 1 and answers true; the second makes it 2, so the next
// source is taken and the cursor returns to 0. Once the sources run out, moreSources_ stays false
// and later calls answer false at once.
bool WarehouseData::failCatalogue() {
  if (presetSource_ || !moreSources_) return false;
  auto& cursor = customerFile_->cursor();
  const auto count = static_cast<std::int64_t>(customerFile_->updateSourceCount());
  moreSources_ = cursor.sourceIndex < count;
  if (!moreSources_) return false;
  catalogueData_.reset();
  customerFile_->releaseNetworkConnector();
  const auto source = customerFile_->tryGetUpdateSource();
  if (source && source->isQuarix()) {
    if (urls_.empty()) {
      // Without a URL list the place is named by numbers in the shared cursor; an alias number of
      // 0 rules out another URL and falls through to the next source.
      if (cursor.aliasNumber != 0) {
        ++cursor.urlNumber;
        return true;
      }
    } else if (++urlCursor_ < static_cast<std::int64_t>(urls_.size())) {
      return true;
    }
  }
  ++cursor.sourceIndex;
  urlCursor_ = 0;
  cursor.aliasNumber = 1;
  cursor.urlNumber = 1;
  moreSources_ = cursor.sourceIndex < count;
  return moreSources_;
}

void WarehouseData::setUpdateSources(const std::vector<std::shared_ptr<UpdateSource>>& sources) {
  customerFile_->setUpdateSources(sources);
}

void WarehouseData::addUrlSources(const std::vector<std::string>& urls) {
  for (std::string url : urls) {
    // Redirects apply in table order, each to the first occurrence of its pattern, so a later one
    // sees the text an earlier one produced. Duplicates are looked for after rewriting, so two
    // URLs redirected to the same text count as one.
    for (const auto& [pattern, substitution] : GlobalRedirects()) {
      const auto at = url.find(pattern);
      if (at != std::string::npos) url.replace(at, pattern.size(), substitution);
    }
    if (std::find(urls_.begin(), urls_.end(), url) == urls_.end()) urls_.push_back(url);
  }
}

std::string WarehouseData::getPath() const { return customerFile_->getPath(); }

std::string WarehouseData::customerData() const { return customerFile_->customerData(); }

SupplementWarehouseData::SupplementWarehouseData(Handle& session, const std::string& name,
                                                 const bramble::shared_ptr<bramble::mutable_package_source>& local,
                                                 const std::shared_ptr<bramble::advisor>& advisor,
                                                 std::shared_ptr<UpdateSource> source)
    : WarehouseData(session, name, local, advisor, false) {
  // The base is built with customerData false, so no customer file texts are read; the single
  // source replaces whatever the customer file would otherwise offer.
  setUpdateSources({std::move(source)});
  clearUrlSources();
}

}  // namespace QU
