/*
 * Drives the update library through one session, created on first use and shared by the download
 * and the version listing. Both read the remote metadata first, since the releases they walk
 * through are fetched from the session afterwards. The download keeps one matching release in
 * product_, then synchronises and distributes it. After each of these steps the library's log is
 * drained, and a failure's text is both logged and added to errorDetails_, which grows over the
 * object's life.
 */
#include "updated/vendor/Updater.h"

#include "foundation/logger/Logger.h"
#include "platform/http/ReadStream.h"
#include "platform/text/Format.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/path.h"

namespace refresh::vendor {
namespace {

using platform::text::formatString;

// A missing key and a value that is not text both give an empty string, so the constructor does
// not fail on an incomplete configuration.
std::string text(const platform::Dictionary& dictionary, const char* key) {
  const platform::Value* value = dictionary.find(key);
  const std::string* s = value ? value->asString() : nullptr;
  return s ? *s : std::string();
}

platform::Dictionary dictionary(const platform::Dictionary& configuration, const char* key) {
  const platform::Value* value = configuration.find(key);
  return value ? value->dictionaryValue() : platform::Dictionary();
}

// A text entry as the library's optional argument: null when missing.
const char* optionalText(const platform::Dictionary& dictionary, const char* key) {
  const platform::Value* value = dictionary.find(key);
  const std::string* s = value ? value->asString() : nullptr;
  return s ? s->c_str() : nullptr;
}

// Having nothing to do counts as success, so a step that finds its work already done does not stop
// the update.
bool succeeded(QU_Result result) { return result == QU_OK || result == QU_NOTHING_TO_DO; }

void logError(const std::string& line) { QUARIX_LOG(platform::ASL_LEVEL_ERR, "%s", line.c_str()); }

}  // namespace

Updater::Updater(const platform::Dictionary& configuration, FlatInterface& library)
    : library_(library),
      configuration_(configuration),
      repository_(text(configuration, kConfigRepository)),
      repository2_(text(configuration, kConfigRepository2)),
      repositoryName_(text(configuration, kConfigRepositoryName)),
      cacheDirectory_(text(configuration, kConfigCacheDirectory)),
      distributionDirectory_(text(configuration, kConfigDistributionDirectory)),
      localRepository_(text(configuration, kConfigLocalRepository)),
      certificateDirectory_(text(configuration, kConfigCertificateDirectory)),
      localVersion_(text(configuration, kConfigLocalVersion)),
      productIDs_(text(configuration, kConfigProductIDs)),
      credentials_(dictionary(configuration, kConfigCredentials)),
      proxy_(dictionary(configuration, kConfigProxy)) {
  // Set before the lookup so that a missing or unknown tag leaves the recommended release
  // selected; an unknown one is logged but does not fail the construction.
  releaseTag_ = kReleaseRecommended;
  if (const platform::Value* tag = configuration.find(kConfigReleaseTag)) {
    const std::string value = tag->stringValue();
    if (value == "RECOMMENDED" || value == "PREVIEW" || value == "BETA") {
      releaseTag_ = value;
    } else {
      logError(formatString("[Updater.%s]: Update type value %@ is not understood", {"Updater", value}));
    }
  }
}

Updater::~Updater() { closeSession(); }

void Updater::closeSession() {
  // Makes repeated calls harmless, as when the destructor runs after a failed configuration.
  // Either flag is enough to go on, because the library may be initialised without a session
  // having begun.
  if (!session_ && !initialised_) return;
  // The session frees its products and strings itself.
  product_ = nullptr;
  // The session must end before the library is shut down, the reverse of the order in
  // configSession.
  if (session_) library_.endSession(session_);
  session_ = nullptr;
  if (initialised_) library_.deinit();
  initialised_ = false;
}

void Updater::appendErrorDetails(const std::string& line) { errorDetails_ += line + "\n"; }

// The result is null in every case, so configSession can return this call directly.
void* Updater::configurationFailed(const char* logged, const char* details) {
  logError(formatString("[Updater.%s]: ", {"configSession"}) + logged);
  appendErrorDetails(details);
  // Not used again: ended before the failure is reported.
  closeSession();
  return nullptr;
}

// Runs the setup steps in order and stops at the first failure, which closes the session again. A
// later getSession therefore starts over from init instead of reusing a half-configured session.
void* Updater::configSession() {
  library_.init();
  initialised_ = true;
  session_ = library_.beginSession();
  library_.resetRedirect(session_);

  const QU_Result first = library_.addQuarixLocation(session_, repository_.c_str());
  // Set before the first location's result is tested, so the level applies even when that location
  // was refused.
  library_.setLoggingLevel(session_, 6);
  const char* locationFailed = "Failed add Quarix Location.";
  const char* locationDetails = "Failed to add Quarix Location.";
  if (!succeeded(first)) return configurationFailed(locationFailed, locationDetails);
  if (!succeeded(library_.addQuarixLocation(session_, repository2_.c_str())))
    return configurationFailed(locationFailed, locationDetails);
  // The optional texts point into credentials_ and proxy_ rather than into temporaries, so neither
  // dictionary may be changed while the session could still use them.
  if (!succeeded(library_.addUpdateSource(session_, "QUARIX", optionalText(credentials_, kCredentialsUserName),
                                          optionalText(credentials_, kCredentialsPassword),
                                          optionalText(proxy_, platform::http::kProxyHTTPHost),
                                          optionalText(proxy_, kProxyUserName),
                                          optionalText(proxy_, kProxyPassword), &proxy_)))
    return configurationFailed("Failed to add update source.", "Failed to add update source.");
  if (!succeeded(library_.setCertificatePath(session_, certificateDirectory_.c_str())))
    return configurationFailed("Failed to set certificate path.", "Failed to set certificate path.");
  // Throws when a level cannot be made: that ends the job.
  bramble::path(utils::NarrowToWide(localRepository_)).create();
  if (!succeeded(library_.setLocalRepository(session_, localRepository_.c_str())))
    return configurationFailed("Failed to set local repository.", "Failed to set local repository.");
  if (!succeeded(library_.setLocalName(session_, repositoryName_.c_str())))
    return configurationFailed("Failed to set local name.", "Failed to set local name.");
  if (!succeeded(library_.setRemoteName(session_, repositoryName_.c_str())))
    return configurationFailed("Failed to set remote name.", "Failed to set remote name.");
  if (!succeeded(library_.addCache(session_, cacheDirectory_.c_str())))
    return configurationFailed("Failed to add cache path.", "Failed to add cache path.");
  // The session learns of a callback only here. One set after configuration is still called
  // directly by downloadUpdate, but is not registered with the library.
  if (progressCallback_ && !succeeded(library_.setProgressCallback(session_, progressCallback_, progressUser_)))
    return configurationFailed("Failed to set progress callback.", "Failed to set progress callback.");
  return session_;
}

void* Updater::getSession() { return session_ ? session_ : configSession(); }

// The library owns the returned text, so it is copied and then handed back through freeString.
// Null becomes an empty string, which afterCall treats as a failure without details.
std::string Updater::getErrorDetailsFromSession(void* session) {
  char* details = library_.getErrorDetails(session);
  if (!details) return {};
  std::string copy(details);
  library_.freeString(session, details);
  return copy;
}

// Frees the value through session_, not a parameter, so the product must belong to the current
// session. A missing value reads as empty, which is how iterateReleaseProducts finds the end of a
// tag list.
std::string Updater::queryProductMetaDataFromSession(void* product, const char* key, int index) {
  char* value = library_.queryProductMetadata(product, key, index);
  if (!value) return {};
  std::string copy(value);
  library_.freeString(session_, value);
  return copy;
}

// Reads until the library has no more entries. Each is copied before it is freed, as the text is
// still needed for logging. Entries starting with "[E" are collected: "[E] a", "[I] b", "[E] c"
// return "[E] a" and "[E] c" joined by a newline, with none at the end.
std::string Updater::printQULLogEntry(void* session) {
  std::string errors;
  while (const char* entry = library_.getLogEntry(session)) {
    const std::string line(entry);
    library_.freeString(session, entry);
    const bool error = line.rfind("[E", 0) == 0;
    QUARIX_LOG(error ? platform::ASL_LEVEL_ERR : platform::ASL_LEVEL_DEBUG, "%s", line.c_str());
    if (error) errors += (errors.empty() ? "" : "\n") + line;
  }
  return errors;
}

// Names downloadUpdate in the log line, so it suits only that method's steps; the false it returns
// is that method's result.
bool Updater::commonFailure(const std::string& details, const char* format) {
  logError(formatString(format, {"downloadUpdate", details}));
  appendErrorDetails(details);
  return false;
}

// An empty optional means success. A failure gives a value even when no text was found, so callers
// must test for presence and not for an empty string.
std::optional<std::string> Updater::afterCall(void* session, bool failed) {
  // Taken before the log is drained: every call on the session, the log's
  // included, clears the session's error details.
  std::optional<std::string> details;
  if (failed) details = getErrorDetailsFromSession(session);
  const std::string errors = printQULLogEntry(session);
  // A failure the library gave no details for is told by its error entries.
  if (details && details->empty()) details = errors;
  return details;
}

// "10.8.2" gives "10"; both "" and ".5" give an empty string, which downloadUpdate rejects.
std::string Updater::parseMajorVersion(const std::string& version) { return version.substr(0, version.find('.')); }

// The replaced product is removed from the library unless it is the same one, which would
// otherwise leave product_ pointing at a removed product.
void Updater::setQavmacProduct(void* product) {
  if (product_ && product_ != product) library_.removeProduct(product_);
  product_ = product;
}

// Offers each tag entry of each release to `selection` and stops at the first one kept, leaving
// later releases unfetched. Releases passed over are removed here, and the kept one stays in
// product_. A product kept by an earlier call is removed first, so its pointer must not be used
// afterwards.
void* Updater::iterateReleaseProducts(void* session, const Selection& selection) {
  if (product_) library_.removeProduct(product_);
  product_ = nullptr;
  while (void* release = library_.getProductRelease(session)) {
    const std::string line = queryProductMetaDataFromSession(release, "Line", 0);
    const std::string version = queryProductMetaDataFromSession(release, "VersionId", 0);
    if (line.empty() || version.empty()) {
      library_.removeProduct(release);
      continue;
    }
    for (int index = 0;; ++index) {
      const std::string base = queryProductMetaDataFromSession(release, "ReleaseTagsBaseVersion", index);
      const std::string tag = queryProductMetaDataFromSession(release, "ReleaseTagsTag", index);
      // Index 0 is offered even with an empty base version, so a release without tags is still
      // seen once. With two tags, indexes 0 and 1 are offered and the empty base at 2 ends the
      // release.
      if (index > 0 && base.empty()) {
        library_.removeProduct(release);
        break;
      }
      if (selection(line, version, base, tag) == kKeep) {
        product_ = release;
        return product_;
      }
    }
  }
  return nullptr;
}

bool Updater::downloadUpdate() {
  void* session = getSession();
  if (!session) {
    logError(formatString("[Updater.%s]: Failed to get session.", {"downloadUpdate"}));
    appendErrorDetails("Failed to get session.");
    return false;
  }
  // The library call is evaluated as an argument, so it has finished before afterCall reads the
  // details and drains the log. The later steps use the same form.
  if (auto details = afterCall(session, !succeeded(library_.readRemoteMetadata(session))))
    return commonFailure(*details, "[Updater.%s]: Failed to read remote metadata. Error: %@");
  if (progressCallback_) progressCallback_(nullptr, progressUser_, "Start to download metadata: \n", 0);

  const std::string major = parseMajorVersion(localVersion_);
  // No library call has failed here, so the message itself serves as the error details.
  if (major.empty()) {
    const std::string line = formatString(
        "[Updater.%s]: Invalid local major version number. Current version: %s, current major version: %@",
        {"downloadUpdate", localVersion_, major});
    logError(line);
    appendErrorDetails(line);
    return false;
  }
  void* kept = iterateReleaseProducts(session, [&](const std::string& line, const std::string&,
                                                   const std::string& base, const std::string& tag) {
    // All three must match within one tag entry: local version "10.8.2" needs an entry with base
    // version "10" that also carries the wanted tag.
    return line == productIDs_ && base == major && tag == releaseTag_ ? kKeep : kPassOver;
  });
  // Finding no match is a failure too, though the library may have reported no error; the details
  // can then be empty.
  if (auto details = afterCall(session, !kept))
    return commonFailure(*details, "[Updater.%s]: Failed to add product. Error: %@");
  if (auto details = afterCall(session, !succeeded(library_.synchronise(session))))
    return commonFailure(*details, "[Updater.%s]: Failed to synchronise. Error: %@");
  // Uses the release kept above, so nothing between the two may start another iteration.
  if (auto details =
          afterCall(session, !succeeded(library_.addDistribution(kept, distributionDirectory_.c_str(), 0, "", ""))))
    return commonFailure(*details, "[Updater.%s]: Failed to add qavmac product for distribution. Error: %@");
  if (auto details = afterCall(session, !succeeded(library_.distribute(session, 1))))
    return commonFailure(*details, "[Updater.%s]: Failed to distribute. Error: %@");
  return true;
}

// Shares the session with downloadUpdate but changes its state: the walk removes the product kept
// before and leaves product_ null.
std::optional<std::string> Updater::getAllRemoteVersions() {
  void* session = getSession();
  if (!session) {
    logError(formatString("[Updater.%s]: Failed to get session.", {"getAllRemoteVersions"}));
    appendErrorDetails("Failed to get session.");
    return std::nullopt;
  }
  if (auto details = afterCall(session, !succeeded(library_.readRemoteMetadata(session)))) {
    logError(formatString("[Updater.%s]: Failed to read remote metadata. Error: %@",
                          {"getAllRemoteVersions", *details}));
    appendErrorDetails(*details);
    return std::nullopt;
  }
  std::string listing = formatString("Product ID: %@\n", {productIDs_});
  iterateReleaseProducts(session, [&](const std::string& line, const std::string& version,
                                      const std::string& base, const std::string& tag) {
    if (line == productIDs_)
      listing += formatString("Version: %@, Base version: %@, Tag: %@\n", {version, base, tag});
    // Passing over every entry makes the walk reach all releases, each removed once its tags are
    // listed. Without a match, the listing holds just its first line.
    return kPassOver;
  });
  printQULLogEntry(session);
  return listing;
}

}  // namespace refresh::vendor
