/*
 * Brings a local mirror up to date with a server's catalogue. A fresh temporary folder is filled
 * with unchanged files from the installed folder and with the rest by way of the restart folder,
 * then renamed into place and installed. The download folder is not touched until the new one is
 * complete, and the restart folder outlives a failed road so that the next one can reuse its
 * files. The shared status record carries state and progress to the caller's callback, whose
 * answer can abort the road.
 */
#include "updated/mirror/MirrorRoad.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "foundation/logger/Logger.h"
#include "platform/codec/Url.h"
#include "updated/mirror/Catalogue.h"
#include "updated/mirror/Folders.h"
#include "updated/mirror/RestartIndex.h"

namespace refresh::mirror {
namespace {

namespace fp = frprotocol;

constexpr int kUnexpected = 2;  // the local file system failed (states 8 and 9)

// lstat looks at the name itself, so a link whose target is gone still counts as existing.
bool exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// An empty folder adds no slash, so a relative path stays relative: "" and "a" give "a", "/m" and
// "a" give "/m/a".
std::string joined(const std::string& folder, const std::string& path) {
  if (path.empty()) return folder;
  if (folder.empty() || folder.back() == '/') return folder + path;
  return folder + "/" + path;
}

// The temporaries of one road, removed at its end whatever happened.
class Temporaries {
 public:
  explicit Temporaries(std::string templatePath) : template_(std::move(templatePath)) {}
  Temporaries(const Temporaries&) = delete;
  Temporaries& operator=(const Temporaries&) = delete;
  ~Temporaries() {
    // A folder renamed into its final place is no longer found under its recorded name, so
    // removing that name leaves the moved folder alone.
    for (const std::string& folder : made_) removeItem(folder);
  }
  std::optional<std::string> make() {
    auto folder = temporaryFolder(template_);
    if (folder) made_.push_back(*folder);
    return folder;
  }

 private:
  std::string template_;
  std::vector<std::string> made_;
};

// One copy pass over a set of entries.
struct CopyPass {
  bool fromServer = false;       // else between local folders
  std::string sourceFolder{};    // local folder, or below the server's location
  std::string destinationFolder{};
  EntrySet* missing = nullptr;   // entries that could not be copied, when the pass goes on
  std::string restartIndex{};    // appended for each copied entry, when set
  bool stopped = false;
  TransferOutcome outcome{};
};

class Road {
 public:
  // Only references are kept, so all five arguments must outlive the road.
  Road(const MirrorServer& server, const MirrorProduct& product, const MirrorPlaces& places,
       fp::FRStatusRecord& record, MirrorRun& run)
      : server_(server), product_(product), places_(places), record_(record), run_(run),
        temporaries_(places.temporaryTemplate) {}

  MirrorOutcome run();

 private:
  // A true answer from the callback means abort. The flag is never cleared again, so one such
  // answer is enough to end the road.
  bool report() {
    if (run_.context.update(&record_)) aborted_ = true;
    return aborted_;
  }
  // Adds the bytes to the transfer's count in the transferring states, then reports.
  bool progress(std::uint64_t bytes) {
    const auto state = record_.state;
    if (bytes != 0 && (state == fp::kFRStateDownloading || state == fp::kFRStateCopying ||
                       state == fp::kFRStateVendorDownloading))
      record_.information.download.current += static_cast<std::uint32_t>(bytes);
    // The report goes out even for zero bytes, which lets copyEntry ask for an abort before a
    // transfer begins.
    return report();
  }
  MirrorOutcome fail(std::int32_t state, std::int32_t cause) {
    // After an abort the record stays as it was last reported; no error state is written over it.
    if (aborted_) return {true, true};
    record_.state = state;
    std::memset(&record_.information, 0, sizeof record_.information);
    // The cause is stored after the clearing, which would otherwise wipe it.
    record_.information.checkError = cause;
    report();
    return {true, aborted_};
  }
  MirrorOutcome end() { return {true, true}; }
  // The caller can still abort in answer to this last report, and then the result is a failure as
  // well.
  MirrorOutcome succeed(std::int32_t state) {
    record_.state = state;
    std::memset(&record_.information, 0, sizeof record_.information);
    report();
    return {aborted_, aborted_};
  }
  MirrorOutcome transferFailed(const TransferOutcome& outcome) {
    // An abort goes before any cause, so a transfer cut short by the caller is not reported as a
    // copy or download error.
    if (outcome.aborted || aborted_) return end();
    return server_.fileServer ? fail(fp::kFRStateCopyError, outcome.copyCause)
                              : fail(fp::kFRStateDownloadError, outcome.downloadCause);
  }

  // The server path of a catalogue path (below the product's CID).
  std::string serverPath(const std::string& path) const {
    return product_.cid.empty() ? path : joined(product_.cid, path);
  }
  TransferOutcome transfer(bool fromServer, const std::string& sourceFolder, const std::string& path,
                           const std::string& destination, const CatalogueEntry* checked);
  void copyEntry(const CatalogueEntry& entry, CopyPass& pass);
  void copyAll(const EntrySet& entries, CopyPass& pass) {
    // The loop runs on after a stop; copyEntry then returns at once for the remaining entries.
    for (const CatalogueEntry& entry : entries) copyEntry(entry, pass);
  }
  bool makeDirectories(const std::string& base, const std::vector<std::string>& directories) {
    for (const std::string& directory : directories) {
      std::string level;
      // Each level is made before the one below it: "a/b" makes "a", then "a/b". With a trailing
      // slash the last round sees "a/b/" and skips it, as that folder is already made.
      for (std::size_t at = 0; at != std::string::npos;) {
        const std::size_t slash = directory.find('/', at);
        level = directory.substr(0, slash);
        at = slash == std::string::npos ? slash : slash + 1;
        if (!level.empty() && level.back() != '/' && !createFolder(joined(base, level))) return false;
      }
    }
    return true;
  }

  // The levels of `folder` below `base` that were missing and are made now.
  static std::vector<std::string> makeMissingLevels(const std::string& base, const std::string& folder) {
    std::vector<std::string> made;
    // Only the part before a slash is made, so the last level needs a trailing slash: "A/B/" makes
    // "A" and "A/B", "A/B" only "A". The result runs from the outermost level inwards.
    for (std::size_t slash = folder.find('/'); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
      const std::string level = joined(base, folder.substr(0, slash));
      if (exists(level)) continue;
      if (!createFolder(level)) break;
      made.push_back(level);
    }
    return made;
  }

  const MirrorServer& server_;
  const MirrorProduct& product_;
  const MirrorPlaces& places_;
  fp::FRStatusRecord& record_;
  MirrorRun& run_;
  Temporaries temporaries_;
  bool aborted_ = false;
};

TransferOutcome Road::transfer(bool fromServer, const std::string& sourceFolder, const std::string& path,
                               const std::string& destination, const CatalogueEntry* checked) {
  TransferRequest request;
  request.destination = destination;
  // Without an entry no size or checksum is expected. This is the case for the catalogue, which is
  // verified after its arrival, and for the agent's files.
  if (checked != nullptr) {
    request.expectedChecksum = checked->checksum;
    request.expectedSize = checked->size;
  }
  // HTTP is used only for a server that is not a file server; a file server is read by path like a
  // local folder.
  if (fromServer && !server_.fileServer) {
    request.http = true;
    // Only the path is escaped; the location must already be a usable URL.
    request.url = joined(server_.location, platform::escapeUrlPath(path));
    request.user = server_.user;
    request.password = server_.password;
    request.proxy = server_.proxy;
  } else {
    request.sourceRoot = sourceFolder;
    request.sourcePath = path;
  }
  request.keepTimesOff = fromServer;
  return run_.transport.get(request, [this](std::uint64_t bytes) { return progress(bytes); });
}

// A failed entry either joins the pass's missing set, and the pass goes on, or stops the pass when
// there is no such set. An abort stops it in both cases.
void Road::copyEntry(const CatalogueEntry& entry, CopyPass& pass) {
  if (pass.stopped) return;
  const auto state = record_.state;
  if (state == fp::kFRStateDownloading || state == fp::kFRStateCopying || state == fp::kFRStateVendorDownloading ||
      state == fp::kFRStatePreparingVendorDownload) {
    auto& download = record_.information.download;
    std::memset(download.path, 0, sizeof download.path);
    // The buffer was zeroed and one byte is left over, so a path that is too long is cut but still
    // terminated.
    std::strncpy(download.path, entry.path.c_str(), sizeof download.path - 1);
    // The file is counted before its transfer, so the number tells which file is being worked on,
    // not how many are done.
    download.file += 1;
  }
  if (progress(0)) {
    pass.stopped = true;
    pass.outcome.failed = pass.outcome.aborted = true;
    return;
  }
  const std::string source = pass.fromServer ? serverPath(entry.path) : entry.path;
  const TransferOutcome outcome =
      transfer(pass.fromServer, pass.sourceFolder, source, joined(pass.destinationFolder, entry.path), &entry);
  if (!outcome.failed) {
    // The index line follows the finished file, so the index never names a file that is still on
    // its way.
    if (!pass.restartIndex.empty() && !appendRestartIndex(pass.restartIndex, entry)) {
      pass.stopped = true;
      pass.outcome = {true, false, 7, 0};
    }
    return;
  }
  if (outcome.aborted || pass.missing == nullptr) {
    pass.stopped = true;
    pass.outcome = outcome;
    return;
  }
  pass.missing->insert(entry);
}

MirrorOutcome Road::run() {
  // 1. The new mirror.
  const auto newMirror = temporaries_.make();
  if (!newMirror) return fail(fp::kFRStateCheckError, kUnexpected);
  // 2. The server's catalogue.
  const std::string catalogue = joined(*newMirror, product_.catalog);
  const TransferOutcome fetched = transfer(true, server_.location, serverPath(product_.catalog), catalogue, nullptr);
  if (fetched.failed) return transferFailed(fetched);
  // 3 and 4. Both catalogues checked.
  const FileCheck fresh = verifyFile(catalogue, true);
  if (fresh.cause) return fail(fp::kFRStateCheckError, *fresh.cause);
  const std::string installedCatalogue = joined(places_.downloadFolder, product_.catalog);
  const FileCheck installed = verifyFile(installedCatalogue, true);
  // An installed catalogue that fails its check counts as changed, which leads to a full pass.
  const bool changed = installed.cause || installed.checksum != fresh.checksum || installed.size != fresh.size;
  // 5 and 6. Its entries, and its folders made.
  ParsedCatalogue parsed = parseCatalogue(catalogue, product_.guids);
  if (parsed.cause) return fail(fp::kFRStateCheckError, *parsed.cause);
  sortDirectories(parsed.directories);
  if (!makeDirectories(*newMirror, parsed.directories)) return fail(fp::kFRStateCheckError, kUnexpected);
  // 7. Nothing new, nothing left over.
  const bool restartLeft = exists(places_.restartFolder);
  // A leftover restart folder keeps the road going even when both catalogues are equal, so that an
  // unfinished update is taken up again.
  if (!changed && !restartLeft) return succeed(fp::kFRStateUpToDate);
  // 8. What the installed folder holds unchanged is copied locally.
  EntrySet fetch;
  // Local copies are checked against the new catalogue's entries, and those that fail land in
  // fetch. A damaged or missing installed file is thus fetched again without ending the road.
  CopyPass local{.fromServer = false, .sourceFolder = places_.downloadFolder, .destinationFolder = *newMirror, .missing = &fetch};
  ParsedCatalogue current;
  if (!installed.cause) current = parseCatalogue(installedCatalogue, product_.guids);
  if (installed.cause || current.cause) {
    // With no usable installed catalogue to compare, every entry is tried locally and the checks
    // sort out which ones still fit.
    copyAll(parsed.entries, local);
  } else {
    EntrySet common;
    const bool identical = compareEntries(parsed.entries, current.entries, common, fetch);
    // The catalogue files may differ while the entries for this product are the same; then there
    // is nothing to install.
    if (identical && !restartLeft) return succeed(fp::kFRStateUpToDate);
    copyAll(common, local);
  }
  if (local.stopped) return local.outcome.aborted ? end() : fail(fp::kFRStateCheckError, kUnexpected);
  // 9. The rest comes from the restart folder or from the server.
  const std::string restartIndex = joined(places_.restartFolder, kRestartIndexName);
  if (!fetch.empty()) {
    EntrySet transferred;
    const bool indexRead = readRestartIndex(restartIndex, transferred);
    const auto newRestart = temporaries_.make();
    if (!newRestart || !makeDirectories(*newRestart, parsed.directories))
      return fail(fp::kFRStateCheckError, kUnexpected);
    EntrySet still;
    // Files kept from an earlier road are copied to a new restart folder, and the index is written
    // anew along with them. Leftovers that the new catalogue no longer names are dropped this way.
    CopyPass kept{.fromServer = false,
                  .sourceFolder = places_.restartFolder,
                  .destinationFolder = *newRestart,
                  .missing = &still,
                  .restartIndex = joined(*newRestart, kRestartIndexName)};
    if (!indexRead) {
      copyAll(fetch, kept);
    } else {
      EntrySet reusable;
      // With a, b and c to fetch and an index that names a and c, b goes straight to still, while
      // a and c are tried and join it only if their copy fails.
      for (const CatalogueEntry& entry : fetch) (transferred.count(entry) != 0 ? reusable : still).insert(entry);
      copyAll(reusable, kept);
    }
    if (kept.stopped) return kept.outcome.aborted ? end() : fail(fp::kFRStateCheckError, kUnexpected);
    const auto parking = temporaries_.make();
    // The old folder has to move out first, because a rename onto a folder that is not empty
    // fails.
    if (!parking || (restartLeft && !renameItem(places_.restartFolder, joined(*parking, "Download"))) ||
        !renameItem(*newRestart, places_.restartFolder))
      return fail(fp::kFRStateCheckError, kUnexpected);
    // Removing the old restart folder now frees its space before the transfer starts.
    removeItem(*parking);
    if (!still.empty()) {
      auto& download = record_.information;
      std::memset(&download, 0, sizeof download);
      // The totals cover only what the server must send: two entries of 100 and 50 bytes give 150
      // bytes and 2 files.
      for (const CatalogueEntry& entry : still) {
        download.download.total += entry.size;
        download.download.files += 1;
      }
      // The state must be set before the copying, as bytes, paths and file numbers are recorded
      // only in the transferring states.
      record_.state = server_.fileServer ? fp::kFRStateCopying : fp::kFRStateDownloading;
      // No missing set is given, so the first failure ends the pass. Files already received stay
      // in the restart folder with their index lines, ready for the next road.
      CopyPass remote{.fromServer = true,
                      .sourceFolder = server_.location,
                      .destinationFolder = places_.restartFolder,
                      .restartIndex = restartIndex};
      copyAll(still, remote);
      if (remote.stopped) return transferFailed(remote.outcome);
    }
  }
  // 10. The management agent's files, when the server has them; their folder
  // is made for them and left out when none came.
  const std::vector<std::string> made = makeMissingLevels(*newMirror, kManagementAgentFolder);
  bool agentFiles = false;
  for (const char* name : kManagementAgentFiles) {
    const std::string path = std::string(kManagementAgentFolder) + name;
    // These files have no catalogue entry to check against, and a failed copy is only logged;
    // nothing but an abort ends the road here.
    const TransferOutcome copied = transfer(true, server_.location, path, joined(*newMirror, path), nullptr);
    if (copied.aborted || aborted_) return end();
    agentFiles = agentFiles || !copied.failed;
    if (copied.failed)
      QUARIX_LOG(platform::ASL_LEVEL_DEBUG,
                 "fr_copy_kma_files: Failed to copy %s with copyError: %d, and downloadError: %d", name,
                 copied.copyCause, copied.downloadCause);
  }
  // rmdir takes only empty folders, so the levels go from the innermost outwards. Levels that
  // existed before are not in the list and stay.
  if (!agentFiles)
    for (auto level = made.rbegin(); level != made.rend(); ++level) ::rmdir(level->c_str());
  // 11 and 12. The server is no longer read; installing.
  if (run_.unmount) run_.unmount();
  record_.state = fp::kFRStateInstalling;
  std::memset(&record_.information, 0, sizeof record_.information);
  if (report()) return end();
  // 13. The transferred files join the new mirror.
  if (!fetch.empty()) {
    // By now everything in fetch lies in the restart folder. It is copied, not moved, so the
    // folder remains whole until the installation has succeeded.
    CopyPass assemble{.fromServer = false, .sourceFolder = places_.restartFolder, .destinationFolder = *newMirror};
    copyAll(fetch, assemble);
    if (assemble.stopped) return assemble.outcome.aborted ? end() : fail(fp::kFRStateUpdateError, kUnexpected);
  }
  // 14. The new mirror takes the download folder's place.
  const auto parking = temporaries_.make();
  // The old mirror is parked first to free the name, and is removed with the temporaries at the
  // end. Renames do not cross file systems, so the temporary template must lie on the same one as
  // the download folder.
  if (!parking || (exists(places_.downloadFolder) && !renameItem(places_.downloadFolder, joined(*parking, "CID"))) ||
      !renameItem(*newMirror, places_.downloadFolder))
    return fail(fp::kFRStateUpdateError, kUnexpected);
  // 15. Installation.
  switch (run_.installation.install(record_)) {
    // Only a successful installation removes the restart folder. After any other result a folder
    // that exists stays, and the next road then does not stop at "up to date" although the
    // catalogues now match.
    case 1:
      removeItem(places_.restartFolder);
      report();
      return {aborted_, aborted_};
    case 2:
      return end();
    default:
      // The record is reported as it stands after the installation, with no state of the road's
      // own put over it.
      report();
      return {true, aborted_};
  }
}

}  // namespace

MirrorOutcome runMirrorRoad(const MirrorServer& server, const MirrorProduct& product, const MirrorPlaces& places,
                            frprotocol::FRStatusRecord& record, MirrorRun& run) {
  // The road is a temporary object, so its folders are already removed when this function returns.
  return Road(server, product, places, record, run).run();
}

}  // namespace refresh::mirror
