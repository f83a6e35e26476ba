/*
 * Installs and removes a product's files below the system root, driven by the bundle's manifest
 * and the record kept in the receipt folder. install() checks with prepare(), takes a private copy
 * with stageCopy(), writes and verifies temporaries, renames them into place, and then writes the
 * units and the record. Until the files set aside are deleted, a failure is undone from two shared
 * lists: the staged items and the folders made. remove() reads the record back and takes away what
 * it lists. Progress and results reach the controller as numeric states, with 0 for success.
 */
#include "installer/deployer/Deployer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "installer/common/InstallerConstants.h"
#include "installer/common/InstallerState.h"
#include "installer/common/ManifestConstants.h"
#include "installer/common/QMETamperProtection.h"
#include "installer/deployer/TamperAttempts.h"
#include "installer/deployer/TreeAt.h"
#include "installer/filemanager/QMEInstallerFileManager.h"
#include "platform/codec/Hex.h"
#include "platform/codesign/CodeDigest.h"
#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "platform/system/Random.h"
#include "support/codesign/QMESigningValidator.h"

namespace fs = std::filesystem;

namespace installer {
namespace {

constexpr const char kCopyName[] = "QuarixSetup.app";

// Six random bytes become twelve hex digits, which keep the temporary and backup names of
// different runs apart.
std::string randomSuffix() {
  std::array<std::uint8_t, 6> bytes{};
  platform::fillRandom(bytes);
  return platform::hexEncode(bytes);
}

std::optional<std::uint64_t> fileSystemSpace(const std::string& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize. The cast comes before
  // the product so that it is computed in 64 bits: 2,000,000 blocks of 4096 bytes are
  // 8,192,000,000 bytes, more than 32 bits hold.
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

platform::Array textArray(const std::vector<std::string>& texts) {
  platform::Array out;
  for (const auto& t : texts) out.emplace_back(t);
  return out;
}

// A missing key gives an empty list. Entries that are not strings or not plain relative paths are
// dropped silently, because the caller's lists end up as paths to delete below the system root.
std::vector<std::string> texts(const platform::Value& dict, const char* key) {
  std::vector<std::string> out;
  if (const platform::Value* v = dict.find(key))
    for (const auto& e : v->arrayValue())
      if (e.isString() && isPlainRelativePath(*e.asString())) out.push_back(*e.asString());
  return out;
}

// The owner and group ids of an item's rule (names through the installer's user tables).
bool ownerIds(const PayloadItem& item, uid_t& uid, gid_t& gid) {
  PermissionRule rule;
  rule.ownerName = item.owner;
  rule.groupName = item.group;
  rule.mode = item.mode;
  rule.path = item.path;
  foundation::Error error;
  auto resolved = QMEInstallerFileManager::ensureOwnerIdsAndPermissionsSpecified(rule, &error);
  // Both ids must be resolved; a name that yields no id fails the rule instead of leaving the 0 of
  // the caller's variables, which would mean root.
  if (!resolved || !resolved->ownerId || !resolved->groupId) return false;
  uid = *resolved->ownerId;
  gid = *resolved->groupId;
  return true;
}

// Owner (as root only: anyone else keeps ownership), then mode.
bool applyRule(int fd, const PayloadItem& item, bool isLink) {
  if (::geteuid() == 0) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (!ownerIds(item, uid, gid)) return false;
    if (::fchown(fd, uid, gid) != 0) return false;
  }
  // The mode comes after the owner because a change of owner can clear the set-user-ID and
  // set-group-ID bits. The mask keeps the permission and special bits and drops the file type:
  // 0104755 becomes 04755. A link has no mode of its own to set.
  return isLink || ::fchmod(fd, item.mode & 07777) == 0;
}

// A path below the system root, relative to it.
std::string relativeToRoot(const std::string& path) {
  // Works on the text of the paths without looking at the disk. With "/tmp/sandbox" as the root,
  // "/tmp/sandbox/Library/X" becomes "Library/X", the form that openFolderAt() and the recorded
  // folder lists use.
  return fs::path(path).lexically_relative(platform::systemRoot()).string();
}

bool copyTree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // Links are copied as links, not as the files they point to. Without an overwrite option an
  // existing target file is an error, so callers copy to a fresh place or clear the old one first.
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  return !ec;
}

}  // namespace

// One file or link on its way into place. At first only `temp` exists; `backup` is filled when an
// old file has been set aside, and `renamed` is set once the new one has its final name. The
// restore step of install() picks its action from these fields. `item` points into the manifest,
// which must therefore stay in place while stages exist.
struct Deployer::Staged {
  const PayloadItem* item = nullptr;
  std::string parent, name, temp, backup;
  platform::UniqueFd folder;
  bool renamed = false;
};

std::optional<InstallRecord> readInstallRecord(const std::string& receiptFolder) {
  // Only a record the installation (root) wrote says what root removes.
  struct stat st {};
  const fs::path path = fs::path(receiptFolder) / kInstallRecordName;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != platform::systemRootOwner())
    return std::nullopt;
  auto plist = platform::plist::read(fs::path(receiptFolder) / kInstallRecordName);
  if (!plist || !plist->isDictionary()) return std::nullopt;
  InstallRecord record;
  record.items = texts(*plist, kManifestListOfFiles);
  record.createdFolders = texts(*plist, kManifestListOfCreatedDirectories);
  record.removeOnly = texts(*plist, kManifestRemoveOnly);
  if (const platform::Value* units = plist->find(kManifestListOfLaunchDaemons))
    for (const auto& u : units->arrayValue())
      if (u.isString() && !u.asString()->empty() && u.asString()->front() == '/') record.unitFiles.push_back(*u.asString());
  return record;
}

// Writes the keys that readInstallRecord() reads, so the two must change together. Mode 0644
// leaves the record readable to everyone and writable to its owner.
bool writeInstallRecord(const std::string& receiptFolder, const InstallRecord& record) {
  platform::Dictionary d;
  d.set(kManifestListOfFiles, textArray(record.items));
  d.set(kManifestListOfCreatedDirectories, textArray(record.createdFolders));
  d.set(kManifestRemoveOnly, textArray(record.removeOnly));
  d.set(kManifestListOfLaunchDaemons, textArray(record.unitFiles));
  return platform::plist::write(fs::path(receiptFolder) / kInstallRecordName, d, platform::plist::Format::Xml, 0644);
}

std::vector<std::string> keptByRemoval() {
  std::vector<std::string> kept;
  for (const char* place : {"/Library/Preferences", "/Library/Quarix Anti-Virus/Quarix.keychain",
                            "/Library/Quarix Anti-Virus/QuarixSecure.keychain"}) {
    const std::string path = platform::systemPath(place);
    struct stat st {};
    // lstat() also finds a link whose target is gone, so such a place is still reported. The list
    // feeds the closing log line of remove().
    if (::lstat(path.c_str(), &st) == 0) kept.push_back(path);
  }
  return kept;
}

// Callbacks left empty in the options get the real implementations, so the later code can call
// freeSpace and sealValid without testing them. `services` gets no default and is tested for null
// at each use. The controller is held by reference and must outlive the deployer.
Deployer::Deployer(std::string bundlePath, QMEInstallController& controller, DeployerOptions options)
    : bundlePath_(std::move(bundlePath)), controller_(controller), options_(std::move(options)) {
  if (!options_.freeSpace) options_.freeSpace = fileSystemSpace;
  if (!options_.sealValid)
    options_.sealValid = [](const std::string& bundle) { return support::QMESigningValidator::isSignedCodeValid(bundle); };
}

fs::path Deployer::supportFolder() const {
  return (fs::path(bundlePath_) / kQMEDefaultSupportPath).lexically_normal();
}

std::string Deployer::receiptFolder(const std::string& productCode) {
  return platform::systemPath(kQMEInstallerReceiptPath) + "/" + productCode;
}

void Deployer::setState(int state) {
  log_.line("%s (%d)", getNameForState(state), state);
  controller_.setInstallerState(state);
}

// Returns the state it was given, so that a caller can log it, report it and leave in one
// statement.
int Deployer::fail(int state) {
  setState(state);
  return state;
}

// Makes the checks that can stop an installation before anything on the machine is touched. It
// returns 0 to go on or the state to fail with, and fills in the manifest and, if an earlier
// product is found, its record and product code.
int Deployer::prepare(BundleManifest& manifest, std::optional<InstallRecord>& previous, std::string& previousCode) {
  auto read = readBundleManifest(bundlePath_);
  if (!read) {
    log_.line("The bundle %s holds no readable manifest", bundlePath_.c_str());
    return kDamagedInstallerState;
  }
  manifest = std::move(*read);
  const std::string root = platform::systemRoot().string();
  auto space = options_.freeSpace(root);
  // Halving the free space asks for twice the payload without the overflow that doubling a huge
  // payloadSize could cause. With a payload of 100 bytes, 200 free bytes pass (100 < 100 is false)
  // and 199 do not (99 < 100). Space that cannot be determined counts as too little.
  if (!space || *space / 2 < manifest.payloadSize) {
    log_.line("Not enough room below %s: %llu bytes free, twice %llu needed", root.c_str(),
              static_cast<unsigned long long>(space.value_or(0)), static_cast<unsigned long long>(manifest.payloadSize));
    return kNoDiskSpaceState;
  }
  // Items of the support folder beside the bundle must be there, unchanged.
  for (const auto& item : manifest.items) {
    if (item.externalSource.empty()) continue;
    const fs::path source = supportFolder() / item.externalSource;
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      log_.line("An external file is missing: %s", source.c_str());
      return kOutsideItemMissingState;
    }
    // This early check lets a damaged external file stop the run before any service is stopped.
    // install() hashes the bytes again once they are written, since the file may change in
    // between.
    auto digest = platform::codesign::fileDigest(source.string());
    if (!digest || platform::hexEncode(*digest) != item.sha256) {
      log_.line("An external component is damaged: %s", source.c_str());
      return kOutsideItemDamagedState;
    }
  }
  // A receipt of another product that this one may not replace stops it.
  const fs::path receipts = platform::systemPath(kQMEInstallerReceiptPath);
  std::error_code ec;
  // If the receipts folder does not exist, `ec` is set, the loop does not run and the machine
  // counts as having no earlier product.
  for (fs::directory_iterator it(receipts, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string code = it->path().filename().string();
    // A folder without the receipt bundle in it does not count as an installed product.
    if (!fs::exists(it->path() / kQMEInstallerReceiptApplicationName)) continue;
    // Folders come in no fixed order, so the product's own receipt overwrites a replaceable
    // product noted before it, while a replaceable product fills in `previous` only when that is
    // still empty. previousCode is set even when the record cannot be read, which lets install()
    // still drop the old receipt.
    if (code == manifest.productCode) {
      previous = readInstallRecord(it->path().string());
      previousCode = code;
      continue;
    }
    if (std::find(manifest.crossGrades.begin(), manifest.crossGrades.end(), code) == manifest.crossGrades.end()) {
      log_.line("An incompatible product is installed: %s", code.c_str());
      return kIncompatibleProductState;
    }
    if (!previous) {
      previous = readInstallRecord(it->path().string());
      previousCode = code;
    }
  }
  return 0;
}

// The bundle is copied first and its seal checked on the copy, so later changes to the original
// bundle do not reach what gets installed. `copy` stays empty until the private folder exists; the
// clean-up in install() takes an empty `copy` to mean that there is nothing to delete.
int Deployer::stageCopy(const BundleManifest& manifest, std::string& copy, BundleManifest& copied) {
  const fs::path cacheRoot = platform::systemPath(kQMEInstallerCacheRootPath);
  std::error_code ec;
  fs::create_directories(cacheRoot, ec);
  std::string folder = (cacheRoot / "stage.XXXXXX").string();
  // mkdtemp() replaces the six X characters inside `folder` itself and creates the folder with
  // access for its owner alone.
  if (::mkdtemp(folder.data()) == nullptr) {
    log_.line("No private folder below %s: %s", cacheRoot.c_str(), std::strerror(errno));
    return kGeneralFailureState;
  }
  copy = folder + "/" + kCopyName;
  if (!copyTree(bundlePath_, copy)) {
    log_.line("The bundle could not be copied to %s", copy.c_str());
    return kGeneralFailureState;
  }
  // The hook runs before the seal check, so whatever it does to the copy is still covered by that
  // check.
  if (options_.afterCopy) options_.afterCopy(copy);
  if (!options_.sealValid(copy)) {
    log_.line("The seal of the copied bundle %s does not hold", copy.c_str());
    return kDamagedInstallerState;
  }
  auto again = readBundleManifest(copy);
  // The manifest is read again from the sealed copy. The product code must be the one prepare()
  // examined, because the receipts were judged for that code.
  if (!again || again->productCode != manifest.productCode) return kDamagedInstallerState;
  copied = std::move(*again);
  return 0;
}

void Deployer::stopUnits(const std::vector<std::string>& names) {
  if (!options_.services || !options_.units.active || names.empty()) return;
  std::vector<std::string> args{"stop"};
  // The names arrive in start order and are passed on reversed: {A.service, B.service} becomes
  // "stop B.service A.service". A failure is logged and does not end the run.
  args.insert(args.end(), names.rbegin(), names.rend());
  if (!options_.services->systemctl(args)) log_.line("Not every unit stopped");
}

void Deployer::startUnits(const std::vector<std::string>& names) {
  if (!options_.services || !options_.units.active || names.empty()) return;
  std::vector<std::string> args{"start"};
  args.insert(args.end(), names.begin(), names.end());
  if (!options_.services->systemctl(args)) log_.line("Not every unit started");
}

// Writes the unit files, then has systemd read, enable and start them. The program files must
// already be in place, because `enable --now` runs them at once. The result lists the files that
// were really written, for the install record. When units do not act here, it is empty.
std::vector<std::string> Deployer::writeUnits(const BundleManifest& manifest) {
  std::vector<std::string> written;
  if (!options_.services || !options_.units.active) return written;
  std::string previous;
  // The table is the outer loop, so units are met in start order and `previous` holds the service
  // before this one. If the payload has QuarixServiceManager, QuarixCleanD and QuarixTray,
  // QuarixCleanD gets After=QuarixServiceManager.service and the tray's entry names no
  // predecessor.
  for (const auto& entry : daemonUnits()) {
    for (const auto& unit : manifest.units) {
      if (unit.program != entry.program) continue;
      const std::string exec = platform::systemRoot().string() == "/" ? "/" + unit.path
                                                                       : (platform::systemRoot() / unit.path).string();
      const bool service = entry.kind == DaemonUnit::Kind::Service;
      const std::string folder = service ? options_.units.unitFolder : options_.units.autostartFolder;
      const std::string path = folder + "/" + unitFileName(entry);
      const std::string text = service ? serviceUnitText(entry.program, exec, previous) : autostartEntryText(entry.program, exec);
      std::error_code ec;
      fs::create_directories(folder, ec);
      if (platform::plist::writeAtomically(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                           0644)) {
        written.push_back(path);
      } else {
        log_.line("The unit %s could not be written", path.c_str());
      }
      if (service) previous = unitFileName(entry);
    }
  }
  const auto names = serviceUnitNames(manifest.units);
  // systemd must reload its unit files before it can enable ones that were just written or
  // changed.
  options_.services->systemctl({"daemon-reload"});
  if (!names.empty()) {
    std::vector<std::string> args{"enable", "--now"};
    args.insert(args.end(), names.begin(), names.end());
    if (!options_.services->systemctl(args)) log_.line("Not every unit was enabled and started");
  }
  return written;
}

// Runs in three stretches: up to the stopping of the units, failEarly() clears up; from there to
// the deletion of the backups, restore() puts the old state back; after that the new files stay
// and problems are logged. A new step has to use the clean-up that belongs to its stretch.
int Deployer::install() {
  const std::string root = platform::systemRoot().string();
  if (root == "/" && ::geteuid() != 0) {
    log_.line("Only root installs on this machine");
    return fail(1);
  }
  log_.line("Installing %s below %s", bundlePath_.c_str(), root.c_str());
  setState(11);
  controller_.setProgress(0);
  BundleManifest manifest;
  std::optional<InstallRecord> previous;
  std::string previousCode;
  if (int state = prepare(manifest, previous, previousCode)) return fail(state);
  if (cancelled()) return fail(kCanceledState);

  // Folders made on the way to the cache and the receipts are the
  // installation's too: recorded, and removed with it once empty.
  platform::UniqueFd rootFd = openSystemRoot();
  std::vector<std::string> madeFolders;
  // This must come before stageCopy(), which would otherwise create the same folders without their
  // being noted in madeFolders.
  if (rootFd) openFolderAt(rootFd.get(), relativeToRoot(platform::systemPath(kQMEInstallerCacheRootPath)), &madeFolders);

  setState(16);
  std::string copy;
  // Before anything is installed, a failure leaves no folder of its own behind.
  auto failEarly = [&](int state) {
    std::error_code ec;
    // The copy goes first, because rmdir() takes only empty folders and the copy lies inside some
    // of them. Waiting for copyRemoval would be too late, as its destructor runs after this
    // lambda. The folders then go in reverse order, inner before outer.
    if (!copy.empty()) fs::remove_all(fs::path(copy).parent_path(), ec);
    for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it) ::rmdir((platform::systemRoot() / *it).c_str());
    return fail(state);
  };
  BundleManifest copied;
  int staged = stageCopy(manifest, copy, copied);
  // Deletes the private folder around the copy on every return from here on. After failEarly() it
  // finds nothing left, which remove_all() does not treat as an error.
  struct CopyRemoval {
    const std::string& copy;
    ~CopyRemoval() {
      if (copy.empty()) return;
      std::error_code ec;
      fs::remove_all(fs::path(copy).parent_path(), ec);
    }
  } copyRemoval{copy};
  if (staged) return failEarly(staged);
  if (cancelled()) return failEarly(kCanceledState);
  // From here the manifest is the one from the sealed copy. It must not be assigned again, since
  // the stages keep pointers to its items.
  manifest = std::move(copied);
  controller_.setProgress(10);

  setState(19);
  const auto unitNames = serviceUnitNames(manifest.units);
  // Services stop before their files are replaced. Each later way out that gives up the
  // installation starts them again.
  stopUnits(unitNames);
  if (cancelled()) {
    startUnits(unitNames);
    return failEarly(kCanceledState);
  }

  setState(15);
  const fs::path payload = fs::path(copy) / kQMEPayloadRootPath;
  std::vector<Staged> stages;
  // Undoes the stages in reverse. A renamed item with a backup gets the old file back, and that
  // rename replaces the new file in one step; a renamed item without one is deleted, as nothing
  // stood there before; an item not yet renamed loses its temporary. The units start once the old
  // files are back.
  auto restore = [&](int state) {
    setState(12);
    for (auto it = stages.rbegin(); it != stages.rend(); ++it) {
      Staged& s = *it;
      if (!s.folder) continue;
      if (s.renamed) {
        if (!s.backup.empty()) {
          ::renameat(s.folder.get(), s.backup.c_str(), s.folder.get(), s.name.c_str());
        } else {
          ::unlinkat(s.folder.get(), s.name.c_str(), 0);
        }
      } else {
        ::unlinkat(s.folder.get(), s.temp.c_str(), 0);
      }
    }
    for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it) {
      std::string parent, name;
      splitParent(*it, parent, name);
      platform::UniqueFd folder = openFolderAt(rootFd.get(), parent);
      // AT_REMOVEDIR removes a folder only when it is empty, so a folder that something else has
      // begun to use stays.
      if (folder) ::unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR);
    }
    startUnits(unitNames);
    log_.line("The previous installation was restored");
    return fail(state);
  };
  if (!rootFd) return restore(kGeneralFailureState);

  // Folders first: made where missing, each given its rule; folders that
  // were there keep theirs.
  for (const auto& item : manifest.items) {
    if (item.kind != PayloadItem::Kind::Directory || item.removeOnly) continue;
    std::vector<std::string> made;
    platform::UniqueFd folder = openFolderAt(rootFd.get(), item.path, &made);
    madeFolders.insert(madeFolders.end(), made.begin(), made.end());
    if (!folder) {
      log_.line("The folder %s could not be made: %s", item.path.c_str(), std::strerror(errno));
      return restore(kGeneralFailureState);
    }
    // `made` lists the folders this call created, the innermost last. If both "opt" and
    // "opt/quarix" were missing, the item "opt/quarix" matches the last entry and gets its rule.
    // If the folder was already there, nothing matches and its owner and mode stay.
    if (!made.empty() && made.back() == item.path && !applyRule(folder.get(), item, false)) {
      log_.line("The folder %s could not be given its owner and mode", item.path.c_str());
      return restore(kGeneralFailureState);
    }
  }

  // Every file and link as a temporary beside its target, from the copy only.
  const std::size_t total = std::max<std::size_t>(1, manifest.items.size());
  std::size_t done = 0;
  for (const auto& item : manifest.items) {
    ++done;
    if (item.kind == PayloadItem::Kind::Directory) continue;
    Staged s;
    s.item = &item;
    splitParent(item.path, s.parent, s.name);
    std::vector<std::string> made;
    s.folder = openFolderAt(rootFd.get(), s.parent, &made);
    madeFolders.insert(madeFolders.end(), made.begin(), made.end());
    if (!s.folder) {
      log_.line("The folder of %s could not be opened", item.path.c_str());
      return restore(kGeneralFailureState);
    }
    // The temporary lies in the target's own folder, hence on the same file system, where a rename
    // swaps the name in one step instead of copying.
    s.temp = "." + s.name + ".qxnew-" + randomSuffix();
    if (item.kind == PayloadItem::Kind::Link) {
      if (::symlinkat(item.linkTarget.c_str(), s.folder.get(), s.temp.c_str()) != 0) {
        log_.line("The link %s could not be made: %s", item.path.c_str(), std::strerror(errno));
        return restore(kGeneralFailureState);
      }
      if (::geteuid() == 0) {
        uid_t uid = 0;
        gid_t gid = 0;
        // AT_SYMLINK_NOFOLLOW changes the owner of the link itself and not of the file it points
        // to.
        if (ownerIds(item, uid, gid)) ::fchownat(s.folder.get(), s.temp.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW);
      }
      stages.push_back(std::move(s));
      continue;
    }
    const fs::path from = item.externalSource.empty() ? payload / item.path : supportFolder() / item.externalSource;
    platform::UniqueFd source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // O_EXCL makes the open fail if the name already exists, and 0600 keeps the content from other
    // users until applyRule() sets the final mode. The file is opened for reading too, because its
    // digest is taken through this same descriptor.
    platform::UniqueFd target(
        ::openat(s.folder.get(), s.temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!source || !target) {
      log_.line("%s could not be staged: %s", item.path.c_str(), std::strerror(errno));
      // This item is not in `stages` yet, so restore() would not know of its temporary and it must
      // be deleted here.
      if (target) ::unlinkat(s.folder.get(), s.temp.c_str(), 0);
      return restore(source ? kGeneralFailureState : kDamagedInstallerState);
    }
    // The stage is listed before any content is written, so that restore() also removes a
    // half-written temporary.
    stages.push_back(std::move(s));

    char buffer[65536];
    bool ok = true;
    for (;;) {
      const ssize_t n = ::read(source.get(), buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      // write() may take less than it was given: after 40000 of 65536 bytes, `off` is 40000 and
      // the next call offers the remaining 25536. A result of 0 counts as failure, which keeps the
      // loop from running forever.
      for (ssize_t off = 0; ok && off < n;) {
        const ssize_t w = ::write(target.get(), buffer + off, static_cast<size_t>(n - off));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) ok = false;
        else off += w;
      }
      if (!ok) break;
    }
    // The content is flushed to disk before the file gets its final name, so that a crash after
    // the rename does not leave that name on an incomplete file.
    if (!ok || ::fsync(target.get()) != 0) {
      log_.line("%s could not be written: %s", item.path.c_str(), std::strerror(errno));
      return restore(kGeneralFailureState);
    }
    // What was written is what the sealed manifest names, or nothing is installed.
    auto digest = platform::codesign::fdDigest(target.get());
    if (!digest || platform::hexEncode(*digest) != item.sha256) {
      log_.line("%s does not match its manifest", item.path.c_str());
      return restore(item.externalSource.empty() ? kDamagedInstallerState : kOutsideItemDamagedState);
    }
    if (!applyRule(target.get(), item, false)) {
      log_.line("%s could not be given its owner and mode", item.path.c_str());
      return restore(kGeneralFailureState);
    }
    // Staging covers the range from 10 to 90. `done` counts folders and links as well: the third
    // of eight items gives 10 + 80 * 3 / 8 = 40.
    controller_.setProgress(10 + static_cast<std::int64_t>(80 * done / total));
  }
  if (cancelled()) return restore(kCanceledState);

  // From here on the run completes or restores; a cancel no longer stops it.
  for (auto& s : stages) {
    struct stat st {};
    if (::fstatat(s.folder.get(), s.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      // A file or link can be set aside and replaced, but a folder in its place is left alone and
      // ends the run.
      if (S_ISDIR(st.st_mode)) {
        log_.line("A folder stands where %s goes", s.item->path.c_str());
        return restore(kGeneralFailureState);
      }
      s.backup = "." + s.name + ".qxold-" + randomSuffix();
      if (::renameat(s.folder.get(), s.name.c_str(), s.folder.get(), s.backup.c_str()) != 0) {
        s.backup.clear();
        log_.line("%s could not be set aside: %s", s.item->path.c_str(), std::strerror(errno));
        return restore(kGeneralFailureState);
      }
    }
    if (::renameat(s.folder.get(), s.temp.c_str(), s.folder.get(), s.name.c_str()) != 0) {
      log_.line("%s could not be renamed into place: %s", s.item->path.c_str(), std::strerror(errno));
      // The old file is put back here because restore() looks at `backup` only for items marked as
      // renamed. It still deletes this item's temporary.
      if (!s.backup.empty()) ::renameat(s.folder.get(), s.backup.c_str(), s.folder.get(), s.name.c_str());
      s.backup.clear();
      return restore(kGeneralFailureState);
    }
    s.renamed = true;
  }
  // Deleting the backups is the point of no return: restore() can no longer bring the old files
  // back, so no later step may call it.
  for (auto& s : stages)
    if (!s.backup.empty()) ::unlinkat(s.folder.get(), s.backup.c_str(), 0);

  // What only the previous installation had goes now.
  std::set<std::string> installed;
  for (const auto& item : manifest.items)
    if (item.kind != PayloadItem::Kind::Directory) installed.insert(item.path);
  const std::string receipt = receiptFolder(manifest.productCode);
  openFolderAt(rootFd.get(), relativeToRoot(receipt), &madeFolders);
  InstallRecord record;
  if (previous) {
    // Compares by path: if the old record lists a and b and the new manifest has b and c, only a
    // is removed. A file that cannot be removed is logged and the run goes on.
    for (const auto& old : previous->items)
      if (!installed.contains(old) && !removeRelative(rootFd.get(), old))
        log_.line("%s of the previous installation could not be removed", old.c_str());
    // The folders of the earlier installation are carried over. They already existed this time and
    // are not in madeFolders, so without this a later remove() would leave them behind.
    record.createdFolders = previous->createdFolders;
  }
  for (const auto& made : madeFolders)
    if (std::find(record.createdFolders.begin(), record.createdFolders.end(), made) == record.createdFolders.end())
      record.createdFolders.push_back(made);
  record.items.assign(installed.begin(), installed.end());
  for (const auto& item : manifest.items)
    if (item.removeOnly) record.removeOnly.push_back(item.path);

  // The receipt: the receipt bundle and the record of what was made.
  std::error_code ec;
  ::chmod(receipt.c_str(), 0755);
  // The old receipt bundle must go first, since copyTree() fails on files that already exist.
  fs::remove_all(fs::path(receipt) / kQMEInstallerReceiptApplicationName, ec);
  if (!copyTree(fs::path(copy) / "Contents/Resources" / kQMEInstallerReceiptApplicationName,
                fs::path(receipt) / kQMEInstallerReceiptApplicationName))
    log_.line("The receipt bundle could not be written to %s", receipt.c_str());
  // Drops the receipt of a product this one replaced. With an equal code the folder is the one
  // just written and has to stay.
  if (!previousCode.empty() && previousCode != manifest.productCode) {
    fs::remove_all(receiptFolder(previousCode), ec);
    log_.line("Replaced the product %s", previousCode.c_str());
  }
  controller_.setProgress(95);

  setState(18);
  // The record is written after the units because it lists the unit files that writeUnits()
  // managed to write.
  record.unitFiles = writeUnits(manifest);
  if (!writeInstallRecord(receipt, record)) log_.line("The receipt's record could not be written in %s", receipt.c_str());
  controller_.setProgress(100);
  log_.line("Installed %s %s below %s", manifest.productName.c_str(), manifest.payloadVersion.c_str(), root.c_str());
  setState(0);
  return 0;
}

// Decides whether remove() may go on. The lockout is tested before the password, so during a
// lockout even the right one is refused. A missing password is refused without being counted as a
// wrong try; a wrong one is counted, and the right one clears the count.
bool Deployer::passesTamperProtection(const std::optional<platform::SecretText>& password) {
  const auto settings = readTamperSettings();
  if (!settings || !settings->enabled) return true;
  TamperAttempts attempts = TamperAttempts::standard();
  const auto now = TamperAttempts::Clock::now();
  if (attempts.lockedOut(now)) {
    log_.line("Removal refused: too many wrong tamper protection passwords; try again later");
    return false;
  }
  if (!password) {
    log_.line("Removal refused: tamper protection is on and no password was given");
    return false;
  }
  if (tamperGate(settings, password->view(), BlankPassword::refuse)) {
    attempts.reset();
    log_.line("The tamper protection password was accepted");
    return true;
  }
  log_.line("Removal refused: wrong tamper protection password");
  if (!attempts.recordFailure(now)) log_.line("The wrong password could not be counted");
  return false;
}

// Takes the product away in the order protection check, units, files, folders, receipt. The
// protection check comes first, before anything is changed. `force` matters only when no record
// can be read.
int Deployer::remove(bool force, const std::optional<platform::SecretText>& tamperPassword) {
  const std::string root = platform::systemRoot().string();
  if (root == "/" && ::geteuid() != 0) {
    log_.line("Only root removes from this machine");
    return fail(1);
  }
  setState(11);
  if (!passesTamperProtection(tamperPassword)) return fail(kFailedState);
  auto manifest = readBundleManifest(bundlePath_);
  if (!manifest) return fail(kDamagedInstallerState);
  const std::string receipt = receiptFolder(manifest->productCode);
  auto record = readInstallRecord(receipt);
  if (!record) {
    if (!force) {
      log_.line("No receipt of %s in %s", manifest->productCode.c_str(), receipt.c_str());
      return fail(kGeneralFailureState);
    }
    // Without a record the lists are built from the manifest: files and links become items,
    // removeOnly entries keep their own list. Which folders the installation made is not known
    // then, so createdFolders stays empty.
    record.emplace();
    for (const auto& item : manifest->items) {
      if (item.removeOnly) record->removeOnly.push_back(item.path);
      else if (item.kind != PayloadItem::Kind::Directory) record->items.push_back(item.path);
    }
  }
  if (cancelled()) return fail(kCanceledState);

  setState(19);
  const auto names = serviceUnitNames(manifest->units);
  if (options_.services && options_.units.active && !names.empty()) {
    // `disable --now` stops the services and takes them out of the boot sequence, last started
    // first. It runs while the unit files still exist.
    std::vector<std::string> args{"disable", "--now"};
    args.insert(args.end(), names.rbegin(), names.rend());
    if (!options_.services->systemctl(args)) log_.line("Not every unit was stopped and disabled");
  }
  // Only unit files of the table, in the unit folders, whatever a record says.
  for (const auto& unitFile : record->unitFiles) {
    const fs::path file(unitFile);
    // The separate begin() and end() calls give a valid range because every span from
    // daemonUnits() views the same static table.
    const bool ours = std::any_of(daemonUnits().begin(), daemonUnits().end(), [&](const DaemonUnit& unit) {
      return file.filename() == unitFileName(unit);
    });
    const bool inFolder = file.parent_path() == options_.units.unitFolder ||
                          file.parent_path() == options_.units.autostartFolder;
    if (ours && inFolder) ::unlink(unitFile.c_str());
  }
  if (options_.services && options_.units.active) options_.services->systemctl({"daemon-reload"});

  setState(20);
  platform::UniqueFd rootFd = openSystemRoot();
  if (!rootFd) return fail(kGeneralFailureState);
  bool complete = true;
  // removeRelative() stands to the left of &&, so it runs even after an earlier failure and one
  // stubborn file does not keep the rest in place.
  for (const auto& item : record->items) complete = removeRelative(rootFd.get(), item) && complete;
  for (const auto& folder : record->removeOnly) complete = removeRelative(rootFd.get(), folder) && complete;
  // Folders the installations made go when nothing else is in them.
  std::vector<std::string> folders = record->createdFolders;
  // More slashes mean a deeper folder: "opt/quarix/bin" (2) goes before "opt/quarix" (1) and "opt"
  // (0), so a parent is already empty when its turn comes. Folders that still hold something stay
  // and do not count as a failure.
  std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
  });
  for (const auto& folder : folders) {
    std::string parent, name;
    splitParent(folder, parent, name);
    platform::UniqueFd at = openFolderAt(rootFd.get(), parent);
    if (at) ::unlinkat(at.get(), name.c_str(), AT_REMOVEDIR);
  }
  std::error_code ec;
  fs::remove_all(receipt, ec);
  // The receipts' and the cache's roots go too once nothing else is in them.
  ::rmdir(platform::systemPath(kQMEInstallerReceiptPath).c_str());
  ::rmdir(platform::systemPath(kQMEInstallerCacheRootPath).c_str());
  ::rmdir(fs::path(platform::systemPath(kQMEInstallerCacheRootPath)).parent_path().c_str());
  std::string kept;
  for (const auto& path : keptByRemoval()) kept += (kept.empty() ? "" : ", ") + path;
  log_.line("Kept the settings and keychains the daemons wrote: %s", kept.empty() ? "none" : kept.c_str());
  // Files or removeOnly entries that could not be removed turn the result into a failure only
  // here, after all the other steps have run.
  if (!complete) {
    log_.line("Not everything of %s could be removed", manifest->productCode.c_str());
    return fail(kGeneralFailureState);
  }
  log_.line("Removed %s from %s", manifest->productName.c_str(), root.c_str());
  setState(0);
  return 0;
}

}  // namespace installer
