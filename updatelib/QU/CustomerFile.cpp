/*
 * Finds a usable update source, and through it the catalogues and customer data, for a session.
 * There are two walks: getWarehouses() goes through the sources from the first to the last, while
 * getCatalogueData() continues from the shared cursor for one warehouse. Both open package sources
 * through createCachedPackageSource() and compare what they get with the local repository, so that
 * older files are passed over. Failures of one source or alias are mostly logged and followed by
 * the next try; staleness is remembered, because it decides which exception ends the walk.
 */
#include "updatelib/QU/CustomerFile.h"

#include "updatelib/QU/CatalogueData.h"
#include "updatelib/QU/Handle.h"
#include "updatelib/QU/Staleness.h"
#include "updatelib/QU/UpdateSource.h"
#include "updatelib/QU/Warehouse.h"
#include "updatelib/QU/WarehouseData.h"
#include "updatelib/QU/exceptions.h"
#include "updatelib/QU/small_document.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/advisor.h"
#include "updatelib/bramble/retailer/exception.h"
#include "updatelib/bramble/retailer/http_exceptions.h"
#include "updatelib/crypto/hash_exception.h"

customer_file_authentication_error_with_complete_message::customer_file_authentication_error_with_complete_message(
    const std::string& message)
    : bramble::customer_file_authentication_error(message) {
  // Set again after the base constructor has run, so that the message is exactly the given text.
  error_message(message);
}

namespace QU::internal {

namespace {

// Alias 2 and URL 1 give "quarix:2:1".
std::string quarixName(std::uint32_t alias, std::uint32_t url) {
  return "quarix:" + std::to_string(alias) + ":" + std::to_string(url);
}

}  // namespace

CustomerFile::CustomerFile(Handle& session, const bramble::shared_ptr<bramble::mutable_package_source>& local,
                           const std::shared_ptr<bramble::advisor>& advisor)
    : session_(session), local_(local), advisor_(advisor) {
  // The staleness checks dereference local_ without a test, so a null repository is refused at
  // construction.
  if (!local_) throw NoCachePackageSourceException();
}

std::shared_ptr<UpdateSource> CustomerFile::tryGetUpdateSource() const {
  // An index below zero or past the end gives null: with three sources, index 3 means the cursor
  // has used them up. getCatalogueData() takes that as the end of its walk.
  if (cursor_.sourceIndex < 0 || static_cast<std::size_t>(cursor_.sourceIndex) >= sources_.size()) return nullptr;
  return sources_[static_cast<std::size_t>(cursor_.sourceIndex)];
}

std::shared_ptr<UpdateSource> CustomerFile::getUpdateSource() const {
  auto source = tryGetUpdateSource();
  if (!source) throw NoMoreWarehouseSourcesException();
  return source;
}

std::string CustomerFile::getPath() const {
  const auto source = tryGetUpdateSource();
  return source ? source->location : std::string();
}

void CustomerFile::logError(int number, const std::string& text) const {
  if (session_.loggingLevel() >= 2) session_.internalLogError(number, text);
}

void CustomerFile::logAction(int number, const std::string& text) const {
  if (session_.loggingLevel() >= 4) session_.internalLogAction(number, text);
}

void CustomerFile::logProxyDetails(int number, const UpdateSource* source) const {
  if (source == nullptr || session_.loggingLevel() < 4) return;
  session_.internalLogAction(number, source->proxy.empty() ? std::string("No proxy was used.")
                                                           : "Proxy used was: \"" + source->proxy + "\".");
}

// Tries each source in order and returns at the first that yields warehouses. A source can fail by
// throwing or by returning false; both lead to the next one, but an exception from the last source
// goes on to the caller. The cursor is neither read nor moved.
WarehouseList CustomerFile::getWarehouses() {
  if (sources_.empty()) throw NoUpdateSourcesException();
  WarehouseList result;
  bool stale = false;
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    const bool last = i + 1 == sources_.size();
    const UpdateSource* source = sources_[i].get();
    // Logs the failure with its proxy line; the last source's goes on.
    const auto next = [&](int error, const char* text, int proxyLine) {
      if (error != 0) logError(error, text);
      if (proxyLine != 0) logProxyDetails(proxyLine, source);
      // A bare throw passes on the exception being handled, so this lambda may be called only from
      // inside a catch block.
      if (last) throw;
    };
    try {
      if (getWarehousesFromUpdateSource(sources_[i], result)) return result;
    } catch (const WarehouseStaleException&) {
      stale = true;
      logError(53591, "Warehouse out of date");
      logProxyDetails(19679, source);
      if (last) logError(80141, "Out of update sources - rethrowing WarehouseStaleException");
      if (last) throw;
    } catch (const crypto::hash_exception& e) {
      next(73349, e.what(), 43569);
    } catch (const bramble::user_break_exception&) {
      // A user's break ends the whole walk at once, without a try at the next source. This handler
      // must stay ahead of the general ones below, which would go on.
      throw;
    } catch (const bramble::proxy_authentication_error& e) {
      next(99649, e.what(), 34129);
    } catch (const bramble::customer_file_authentication_error&) {
      // The zero numbers suppress both log lines; the alias walk has already logged such a failure
      // where it met it.
      next(0, "", 0);
    } catch (const bramble::authentication_error& e) {
      next(21561, e.what(), 23159);
    } catch (const bramble::http_server_exception& e) {
      next(59269, e.what(), 23149);
    } catch (const bramble::stream_exception& e) {
      next(83529, e.what(), 56721);
    } catch (const NoProductFoundException& e) {
      next(96879, e.what(), 56231);
    } catch (const bramble::detailed_exception& e) {
      next(35589, e.what(), 73519);
    } catch (const std::exception& e) {
      next(32429, e.what(), 86539);
    }
  }
  // Reached only when the last source returned false, since its exceptions are rethrown above. A
  // stale source met earlier then decides which exception is thrown.
  logError(35369, "Out of update sources");
  if (stale) throw WarehouseStaleException();
  throw NoMoreWarehouseSourcesException();
}

bool CustomerFile::getWarehousesFromUpdateSource(const std::shared_ptr<UpdateSource>& source, WarehouseList& out) {
  return source->isQuarix() ? getWarehousesFromQuarixUpdateSource(source, out)
                            : getWarehouseFromDirectUpdateSource(source, out);
}

bool CustomerFile::getWarehousesFromQuarixUpdateSource(const std::shared_ptr<UpdateSource>& source,
                                                       WarehouseList& out) {
  std::string lastError;
  std::string authentication;
  bool stale = false;
  // Read once, before the walk: the marker changes only on success, which also ends the walk.
  const bool expected = expectSigned(*source);
  // Counts URLs inside aliases, both from 1, and has no upper limit: the exceptions end it. If
  // alias 1 has two URLs and alias 2 does not exist, and neither URL yields a result, the tries
  // are 1:1, 1:2, 1:3 (no such redirect, so next alias) and 2:1 (no such alias, so the end).
  for (std::uint32_t alias = 1;; ++alias) {
    for (std::uint32_t url = 1;; ++url) {
      bramble::shared_ptr<bramble::package_source> packageSource;
      try {
        packageSource = createCachedPackageSource(*source, quarixName(alias, url));
        // Caught by the customer-file handler of this same try, so an unsigned file ends only this
        // alias. Its text is kept for endOfAliases() in case no other alias does better.
        if (expected && !packageSource->is_customer_specific_data_signed())
          throw customer_file_authentication_error_with_complete_message(
              "Signed customer file expected but unsigned file found");
        logAction(40394, "Successfully downloaded customer file");
      } catch (const bramble::quarix_alias_not_found_exception&) {
        return endOfAliases(stale, authentication);
      } catch (const bramble::quarix_customer_redirect_not_found_exception&) {
        logError(73334, "Ran out of URLs in customer file, switching to next quarix alias");
        // Leaves the URL loop only; the next alias starts again at URL 1.
        break;
      } catch (const bramble::http_server_exception& e) {
        lastError = e.what();
        logError(26245, lastError);
        logProxyDetails(20317, source.get());
        break;
      } catch (const bramble::customer_file_authentication_error& e) {
        authentication = e.what();
        logError(19127, authentication);
        logProxyDetails(31036, source.get());
        break;
      } catch (const bramble::authentication_error& e) {
        authentication = e.what();
        logError(31884, authentication);
        logProxyDetails(19912, source.get());
        break;
      }
      // A replayed older customer file: this alias serves nothing newer.
      if (isStaleCustomerFile(packageSource->get_customer_specific_data())) {
        stale = true;
        break;
      }
      try {
        // Filled apart from the caller's list, so a failure halfway leaves that list as it was.
        WarehouseList fresh;
        if (!freshWarehouses(packageSource, source, fresh)) {
          stale = true;  // an older catalogue: try the next URL
          continue;
        }
        out = std::move(fresh);
        // Customer data and signed marker are updated only once the warehouses are built, so a URL
        // that was turned down changes neither.
        customerData_ = packageSource->get_customer_specific_data();
        setSigned(*source, packageSource->is_customer_specific_data_signed());
        return true;
      } catch (const bramble::quarix_alias_not_found_exception&) {
        return endOfAliases(stale, authentication);
      } catch (const bramble::http_server_exception& e) {
        lastError = e.what();
        // Unlike in the first try, an HTTP, authentication or stream failure here does not break:
        // the walk goes on with the next URL of the same alias.
        logError(59268, lastError);
        logProxyDetails(23148, source.get());
      } catch (const bramble::authentication_error& e) {
        lastError = e.what();
        logError(21562, lastError);
        logProxyDetails(23151, source.get());
      } catch (const bramble::stream_exception& e) {
        lastError = e.what();
        logError(79514, lastError);
        logProxyDetails(57520, source.get());
      }
    }
  }
}

bool CustomerFile::endOfAliases(bool stale, const std::string& authentication) const {
  logError(75373, "Ran out of quarix aliases for this update source");
  // Servers that answered, but only with older files than the local ones.
  if (stale) throw WarehouseStaleException();
  // Checked after staleness, so an older file seen on the way outranks an authentication failure.
  // With neither, false sends getWarehouses() to its next source.
  if (!authentication.empty()) throw customer_file_authentication_error_with_complete_message(authentication);
  return false;
}

bool CustomerFile::getWarehouseFromDirectUpdateSource(const std::shared_ptr<UpdateSource>& source,
                                                      WarehouseList& out) {
  const auto packageSource = createCachedPackageSource(*source, std::string());
  WarehouseList fresh;
  // A direct source has a single location, so there is no other URL to try and staleness is thrown
  // at once.
  if (!freshWarehouses(packageSource, source, fresh)) throw WarehouseStaleException();
  out = std::move(fresh);
  return true;
}

bool CustomerFile::freshWarehouses(const bramble::shared_ptr<bramble::package_source>& source,
                                   const std::shared_ptr<UpdateSource>& updateSource, WarehouseList& out) {
  std::vector<bramble::shared_ptr<bramble::catalogue>> catalogues;
  source->catalogues(utils::NarrowToWide(session_.localName()), catalogues);
  // All catalogues are checked before the first warehouse is built, so one older catalogue rejects
  // the source and leaves the list untouched. A source without catalogues passes with an empty
  // list.
  for (const auto& catalogue : catalogues)
    if (isStaleCatalogue(*catalogue)) return false;
  for (const auto& catalogue : catalogues)
    out.push_back(std::make_unique<Warehouse>(catalogue, source, &session_, updateSource));
  return true;
}

bool CustomerFile::isStaleCatalogue(const bramble::catalogue& catalogue) const {
  return isOlder(catalogue.last_published(), catalogueTimestamp(*local_, catalogue.name()));
}

bool CustomerFile::isStaleCustomerFile(const std::string& body) const {
  std::string local;
  try {
    // A missing local file is compared as empty text; only a read that throws skips the
    // comparison.
    local = readSmallDocument(*local_, session_.localCFName()).value_or(std::string());
  } catch (const std::exception&) {
    return false;  // nothing to compare with
  }
  return isOlder(customerFileLastModified(body), customerFileLastModified(local));
}

// Repeats until a catalogue is read or the sources run out. A preset source is read directly,
// without the cursor or the staleness check. Otherwise each pass makes one try at the cursor's
// position, and failCatalogue() decides whether another pass follows.
std::shared_ptr<CatalogueData> CustomerFile::getCatalogueData(WarehouseData& warehouse) {
  std::shared_ptr<CatalogueData> result;
  while (!result) {
    if (warehouse.presetSource()) {
      result = std::make_shared<CatalogueData>(warehouse.presetSource(), warehouse.name(), &warehouse);
      result->setPresetSource(true);
      readCustomerData(*warehouse.presetSource(), warehouse);
    } else {
      const auto source = tryGetUpdateSource();
      if (!source) throwOutOfSources();
      std::string location;
      if (source->isQuarix()) {
        // The warehouse's own URLs are used up first; only then does the location come from the
        // alias and URL numbers of the cursor.
        if (warehouse.urlCursor() < static_cast<std::int64_t>(warehouse.urls().size())) {
          location = warehouse.getUrlSource();
        } else if (cursor_.aliasNumber == 0) {
          // Alias 0 means this source has no aliases left, so no fetch is tried and the next pass
          // starts only if failCatalogue() allows it.
          if (!warehouse.failCatalogue()) throwOutOfSources();
          continue;
        } else {
          location = quarixName(cursor_.aliasNumber, cursor_.urlNumber);
        }
      }
      bramble::shared_ptr<bramble::package_source> packageSource;
      try {
        packageSource = createCachedPackageSource(*source, location);
        result = std::make_shared<CatalogueData>(packageSource, warehouse.name(), &warehouse);
        readCustomerData(*packageSource, warehouse);
      } catch (const UnexpectedException&) {
        cursor_.aliasNumber = 0;
        // The catalogue may already be read when readCustomerData() throws, so the result is
        // dropped to keep the loop going.
        result.reset();
      } catch (const bramble::quarix_alias_not_found_exception&) {
        cursor_.aliasNumber = 0;
        result.reset();
      } catch (const bramble::quarix_customer_redirect_not_found_exception&) {
        cursor_.urlNumber = 0;
        // The alias has no further URLs: the cursor goes to the next alias and the URL count
        // starts over.
        ++cursor_.aliasNumber;
        result.reset();
      } catch (const std::exception&) {
        // Without a package source the alias itself failed, so the cursor moves past it before the
        // exception goes on, and a later call does not ask the same alias again. Once the source
        // was opened, the cursor stays where it is.
        if (source->isQuarix() && !packageSource) {
          cursor_.urlNumber = 0;
          ++cursor_.aliasNumber;
        }
        throw;
      }
      // An older catalogue than the local one: this pass found nothing.
      if (result && isStaleCatalogue(*result->catalogue())) {
        // Kept in the object, not in this call, so throwOutOfSources() can still report staleness
        // when a later call finds no source left.
        staleSeen_ = true;
        result.reset();
      }
    }
    if (!result && !warehouse.failCatalogue()) throwOutOfSources();
  }
  return result;
}

void CustomerFile::throwOutOfSources() const {
  // Later attempts of the retry start past the end: they too were stale.
  if (staleSeen_) throw WarehouseStaleException();
  throw NoMoreWarehouseSourcesException();
}

void CustomerFile::readCustomerData(const bramble::package_source& source, const WarehouseData& warehouse) {
  if (!warehouse.hasCustomerData()) return;
  // Replaces the previous customer data even when the source has none. The two documents below are
  // then tried in turn, and the first text that is not empty wins; a failed read is ignored, so
  // the data can stay empty.
  customerData_ = source.get_customer_specific_data();
  if (!customerData_.empty()) return;
  try {
    if (auto text = readSmallDocument(source, session_.localCFName())) customerData_ = *text;
  } catch (const std::exception&) {
  }
  if (!customerData_.empty()) return;
  try {
    if (auto text = readSmallDocument(source, L"catalogue/qumcf.xml")) customerData_ = *text;
  } catch (const std::exception&) {
  }
}

bramble::shared_ptr<bramble::package_source> CustomerFile::createCachedPackageSource(const UpdateSource& source,
                                                                                    const std::string& location) {
  // The qualified name is needed: without QU:: the lookup would find this member instead of the
  // free function.
  return QU::createCachedPackageSource(session_, source, location, connector_, local_, advisor_.get());
}

}  // namespace QU::internal
