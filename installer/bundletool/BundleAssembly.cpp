/*
 * Builds a signed installer bundle on disk from a BundleRecipe, deleting whatever stood at the
 * target path first. The payload tree is copied in and scanned into one BundleManifest, which goes
 * into the bundle and its receipt; the removal wizard gets an earlier form of it, taken before its
 * own files exist. Work runs from the inside out: the wizard, the receipt and then the bundle are
 * each signed once their contents are complete, so later edits must keep every write ahead of the
 * signing that covers it. The first reported failure ends the run and leaves the partly made
 * bundle in place.
 */
#include "installer/bundletool/BundleAssembly.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "installer/common/InstallerConstants.h"
#include "installer/common/ManifestConstants.h"
#include "installer/deployer/BundleManifest.h"
#include "platform/codec/Hex.h"
#include "platform/codesign/CodeDigest.h"
#include "platform/codesign/DetachedSignature.h"
#include "platform/plist/Plist.h"

namespace fs = std::filesystem;

namespace installer {
namespace {

// Returns false so that a caller can print its reason and leave in one statement, as in "return
// fail(...)" or "signCode(...) || fail(...)".
bool fail(const std::string& text) {
  std::fprintf(stderr, "quarix-installer-bundle: %s\n", text.c_str());
  return false;
}

// Has to run before the same bundle is signed. It prints nothing on failure; the caller adds the
// message that says which bundle was meant.
bool writeInfo(const fs::path& bundle, const std::string& identifier, const BundleRecipe& recipe,
               const std::string& executable = "StageRunner") {
  platform::Dictionary info;
  info.set("CFBundleIdentifier", identifier);
  info.set("CFBundleName", recipe.productName);
  info.set("CFBundleShortVersionString", recipe.version);
  info.set("CFBundleExecutable", executable);
  return platform::plist::write(bundle / "Contents/Info.plist", info, platform::plist::Format::Xml, 0644);
}

// The deployer at its place in a bundle, with its own signature beside it
// (the running deployer checks its image by it).
bool placeDeployer(const fs::path& bundle, const BundleRecipe& recipe,
                   const platform::codesign::SigningIdentity& identity) {
  const fs::path target = bundle / kQMEStageRunnerPath;
  std::error_code ec;
  // The result is not looked at here because the next call sets ec anew: if the folder could not
  // be made, copy_file fails and that error is reported.
  fs::create_directories(target.parent_path(), ec);
  fs::copy_file(recipe.stageRunner, target, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail("cannot copy " + recipe.stageRunner + ": " + ec.message());
  // The mode is fixed whatever the source file had, so a deployer built without execute bits can
  // still be started.
  fs::permissions(target, fs::perms(0755), ec);
  // The copy is signed at its final place, after its bytes and mode are settled; the file named by
  // the recipe stays as it was.
  return platform::codesign::signCode(target.string(), "com.quarix.StageRunner", identity) ||
         fail("cannot sign " + target.string());
}

// The manifest of the payload below `root`: its items, the folders the
// daemons fill, the support folder's items and the daemons' units.
bool describePayload(const fs::path& root, const BundleRecipe& recipe, BundleManifest& manifest) {
  std::error_code ec;
  auto items = scanPayload(root.string(), recipe.rules);
  if (!items) return fail("the payload holds something that is no folder, file or link");
  // assembleBundle passes the same manifest a second time when a wizard is made, so nothing of the
  // first pass may remain.
  manifest = BundleManifest{};
  manifest.productName = recipe.productName;
  manifest.productCode = recipe.productCode;
  manifest.payloadVersion = recipe.version;
  manifest.crossGrades = recipe.crossGrades;
  manifest.items = std::move(*items);
  // These folders need not exist in the payload tree. They are listed after the scanned items and
  // carry removeOnly to tell them from folders that the payload brings.
  for (const auto& folder : recipe.removeOnly) {
    if (!isPlainRelativePath(folder)) return fail("not a relative path: " + folder);
    PayloadItem item;
    item.kind = PayloadItem::Kind::Directory;
    item.path = folder;
    item.mode = 0755;
    item.removeOnly = true;
    manifest.items.push_back(item);
  }
  // An external file is not copied into the bundle: only its digest, size and base name are
  // recorded. With "lib/a.bin" mapped to "/build/out/a.bin", the item's path is "lib/a.bin" and
  // its externalSource is "a.bin".
  for (const auto& [path, file] : recipe.externals) {
    if (!isPlainRelativePath(path)) return fail("not a relative path: " + path);
    auto digest = platform::codesign::fileDigest(file);
    if (!digest) return fail("cannot read " + file);
    PayloadItem item;
    item.path = path;
    item.sha256 = platform::hexEncode(*digest);
    item.size = fs::file_size(file, ec);
    item.externalSource = fs::path(file).filename().string();
    manifest.items.push_back(item);
  }
  // Comes after the externals are added, so that the search for daemons covers the full item list.
  manifest.units = unitsOfPayload(manifest.items);
  std::uint64_t size = 0;
  for (const auto& item : manifest.items) size += item.size;
  // External items count too: a scanned file of 1000 bytes and an external one of 500 add up to
  // 1500. A size given in the recipe replaces the sum, even when it is zero.
  manifest.payloadSize = recipe.payloadSize.value_or(size);
  return true;
}

// The removal wizard's bundle: what it removes when no install record is
// there is everything the payload holds so far and its own folder.
bool makeTeardown(const fs::path& teardown, const BundleRecipe& recipe, const BundleManifest& payload,
                  const platform::codesign::SigningIdentity& identity) {
  std::error_code ec;
  // The copied payload may already hold something at this place. It is cleared so that old files
  // do not end up under the wizard's seal.
  fs::remove_all(teardown, ec);
  // The wizard's files cannot be listed one by one here, because this manifest is itself among
  // them and would need its own digest. A single removeOnly entry for the whole folder stands for
  // them. Working on a copy keeps that entry out of the caller's manifest.
  BundleManifest manifest = payload;
  PayloadItem own;
  own.kind = PayloadItem::Kind::Directory;
  own.path = recipe.teardownPlace;
  own.mode = 0755;
  own.removeOnly = true;
  manifest.items.push_back(own);
  fs::create_directories(teardown / "Contents/MacOS", ec);
  if (!writeBundleManifest(teardown.string(), manifest)) return fail("cannot write the wizard's manifests");
  if (!placeDeployer(teardown, recipe, identity)) return false;
  const fs::path program = teardown / "Contents/MacOS/QuarixTeardown";
  fs::copy_file(recipe.teardownApplication, program, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail("cannot copy " + recipe.teardownApplication + ": " + ec.message());
  fs::permissions(program, fs::perms(0755), ec);
  if (!recipe.teardownResources.empty()) {
    fs::create_directories(teardown / "Contents/Resources", ec);
    fs::copy(recipe.teardownResources, teardown / "Contents/Resources",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) return fail("cannot copy " + recipe.teardownResources + ": " + ec.message());
  }
  if (!writeInfo(teardown, "com.quarix.QuarixTeardown", recipe, "QuarixTeardown"))
    return fail("cannot write the wizard's Info.plist");
  // Sealed only when every file is in place. The caller scans the payload after this, so the
  // digests it records are those of the signed wizard.
  return platform::codesign::signCode(teardown.string(), "com.quarix.QuarixTeardown", identity) ||
         fail("cannot seal " + teardown.string());
}

}  // namespace

bool assembleBundle(const BundleRecipe& recipe) {
  // Loaded before anything is deleted, so a wrong chain folder leaves an existing bundle
  // untouched.
  auto identity = platform::codesign::SigningIdentity::load(recipe.chainDir);
  if (!identity) return fail("no signing identity in " + recipe.chainDir);
  const fs::path bundle = recipe.bundle;
  std::error_code ec;
  fs::remove_all(bundle, ec);
  const fs::path root = bundle / kQMEPayloadRootPath;
  // Only the parent is made: the recursive copy creates the root folder itself but not the folders
  // above it.
  fs::create_directories(root.parent_path(), ec);
  // Without copy_symlinks the links would be followed and their targets copied, and the manifest
  // would list files where the payload has links.
  fs::copy(recipe.payload, root, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) return fail("cannot copy the payload " + recipe.payload + ": " + ec.message());

  BundleManifest manifest;
  if (!describePayload(root, recipe, manifest)) return false;
  if (!recipe.teardownApplication.empty()) {
    // Checked ahead of makeTeardown, which deletes recursively whatever lies at this place.
    if (!isPlainRelativePath(recipe.teardownPlace)) return fail("not a relative path: " + recipe.teardownPlace);
    if (!makeTeardown(root / recipe.teardownPlace, recipe, manifest, *identity)) return false;
    // Scanned again: the wizard's files are part of the payload.
    if (!describePayload(root, recipe, manifest)) return false;
  }
  if (!writeBundleManifest(bundle.string(), manifest)) return fail("cannot write the manifests");
  if (!placeDeployer(bundle, recipe, *identity)) return false;
  // The tools folder exists by now because placeDeployer made it. The test is for presence, not
  // content, so an empty script still produces an empty file.
  if (recipe.script) {
    std::ofstream(bundle / "Contents/MacOS/tools/StageRunner.script", std::ios::trunc) << *recipe.script;
  }

  if (!recipe.application.empty()) {
    const fs::path program = bundle / "Contents/MacOS/QuarixSetup";
    fs::create_directories(program.parent_path(), ec);
    fs::copy_file(recipe.application, program, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail("cannot copy " + recipe.application + ": " + ec.message());
    fs::permissions(program, fs::perms(0755), ec);
  }
  if (!recipe.resources.empty()) {
    fs::create_directories(bundle / "Contents/Resources", ec);
    fs::copy(recipe.resources, bundle / "Contents/Resources",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) return fail("cannot copy " + recipe.resources + ": " + ec.message());
  }

  // Laid out after the resources are copied, so that a resource with the same path cannot
  // overwrite the receipt's own files. It gets the same manifest as the bundle, wizard files
  // included.
  const fs::path receipt = bundle / "Contents/Resources" / kQMEInstallerReceiptApplicationName;
  fs::create_directories(receipt / "Contents", ec);
  if (!writeBundleManifest(receipt.string(), manifest) || !placeDeployer(receipt, recipe, *identity) ||
      !writeInfo(receipt, "com.quarix.installer.receipt", recipe))
    return fail("cannot lay out the receipt " + receipt.string());
  if (!platform::codesign::signCode(receipt.string(), "com.quarix.installer.receipt", *identity))
    return fail("cannot seal " + receipt.string());
  if (!writeInfo(bundle, "com.quarix.QuarixSetup", recipe)) return fail("cannot write the bundle's Info.plist");
  if (!platform::codesign::signCode(bundle.string(), "com.quarix.QuarixSetup", *identity))
    return fail("cannot seal " + bundle.string());
  return true;
}

}  // namespace installer
