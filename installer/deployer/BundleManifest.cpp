/*
 * Converts a BundleManifest to and from the two property lists in a bundle's manifest folder.
 * Writing creates the folder, then stores the index and the component list; reading starts from
 * the index, because its single component name tells which second file to open. Both directions go
 * through the same key constants, so a field added to one side needs its counterpart on the other
 * to survive a round trip. Validation happens on reading: one bad item or unit rejects the whole
 * manifest, while writing stores what it is given.
 */
#include "installer/deployer/BundleManifest.h"

#include <filesystem>

#include "installer/common/InstallerConstants.h"
#include "installer/common/ManifestConstants.h"
#include "platform/plist/Plist.h"

namespace installer {

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

Array textArray(const std::vector<std::string>& texts) {
  Array out;
  for (const auto& text : texts) out.emplace_back(text);
  return out;
}

// A missing key and a value of another type give the same empty result, so callers treat both as
// absent.
std::optional<std::string> text(const Value& dict, const char* key) {
  const Value* v = dict.find(key);
  if (v == nullptr || !v->isString()) return std::nullopt;
  return *v->asString();
}

// Writes only the fields that fit the item's kind, which are the ones itemFromDictionary demands
// back for that kind.
Dictionary itemDictionary(const PayloadItem& item) {
  Dictionary d;
  d.set(kManifestFilePath, item.path);
  d.set(kManifestIsDirectory, item.kind == PayloadItem::Kind::Directory);
  d.set(kManifestIsSymbolicLink, item.kind == PayloadItem::Kind::Link);
  if (item.kind == PayloadItem::Kind::Link) d.set(kManifestSymbolicLinkTarget, item.linkTarget);
  if (item.kind == PayloadItem::Kind::File) {
    d.set(kManifestSHAChecksum, item.sha256);
    d.set(kManifestFileSize, item.size);
    // Derived from any of the three execute bits: 0755 gives true, 0644 gives false. Reading
    // ignores this key and relies on the mode.
    d.set(kManifestIsExecutable, (item.mode & 0111) != 0);
  }
  d.set(kManifestFileMode, static_cast<std::int64_t>(item.mode));
  d.set(kManifestName, item.owner);
  d.set(kManifestGroupName, item.group);
  if (item.removeOnly) d.set(kManifestRemoveOnly, true);
  if (!item.externalSource.empty()) {
    d.set(kManifestExternalSourcePath, item.externalSource);
    d.set(kManifestExternalItemRequired, true);
  }
  return d;
}

// Starts from PayloadItem's defaults, so a missing mode, owner or group leaves 0644, "root" or
// "wheel", while a missing path, link target, checksum or file size refuses the item.
std::optional<PayloadItem> itemFromDictionary(const Value& d) {
  PayloadItem item;
  auto path = text(d, kManifestFilePath);
  if (!path || !isPlainRelativePath(*path)) return std::nullopt;
  item.path = *path;
  auto flag = [&](const char* key) {
    const Value* v = d.find(key);
    return v != nullptr && v->boolValue();
  };
  // The directory flag wins if both flags are set; with neither, the item is a file and must carry
  // a checksum and a size.
  if (flag(kManifestIsDirectory)) {
    item.kind = PayloadItem::Kind::Directory;
  } else if (flag(kManifestIsSymbolicLink)) {
    item.kind = PayloadItem::Kind::Link;
    auto target = text(d, kManifestSymbolicLinkTarget);
    if (!target) return std::nullopt;
    item.linkTarget = *target;
  } else {
    auto sha = text(d, kManifestSHAChecksum);
    const Value* size = d.find(kManifestFileSize);
    if (!sha || size == nullptr || !size->isNumber()) return std::nullopt;
    item.sha256 = *sha;
    item.size = size->uint64Value();
  }
  // The mask keeps the permission, set-id and sticky bits and drops file-type bits: 0100755
  // becomes 0755.
  if (const Value* mode = d.find(kManifestFileMode); mode != nullptr && mode->isNumber())
    item.mode = static_cast<std::uint32_t>(mode->uint64Value()) & 07777;
  if (auto owner = text(d, kManifestName)) item.owner = *owner;
  if (auto group = text(d, kManifestGroupName)) item.group = *group;
  item.removeOnly = flag(kManifestRemoveOnly);
  // An external source must be a bare file name and belongs to files only: "c.dat" is accepted,
  // "sub/c.dat" is refused.
  if (auto external = text(d, kManifestExternalSourcePath)) {
    if (item.kind != PayloadItem::Kind::File || !isPlainRelativePath(*external) ||
        external->find('/') != std::string::npos)
      return std::nullopt;
    item.externalSource = *external;
  }
  return item;
}

}  // namespace

bool isPlainRelativePath(const std::string& path) {
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  size_t start = 0;
  // Walks the components between slashes. In "opt//x" the first is "opt", the next starts and ends
  // at 4, and being empty it refuses the path. The last component sets start to size + 1, which
  // ends the loop.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string_view part(path.data() + start, end - start);
    // An embedded zero byte is refused because C file calls would stop there and see a shorter
    // path than the one checked.
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) return false;
    start = end + 1;
  }
  return true;
}

std::string componentFileName(const std::string& componentName) { return componentName + ".plist"; }

Value indexPlist(const BundleManifest& m) {
  Dictionary d;
  // Exactly one name is stored, which readBundleManifest insists on; it also selects the
  // component's file.
  d.set(kManifestIndexListOfComponents, Array{Value(m.componentName)});
  d.set(kManifestIndexPayloadSize, m.payloadSize);
  d.set(kManifestIndexCrossGrades, textArray(m.crossGrades));
  d.set(kManifestIndexProductName, m.productName);
  d.set(kManifestIndexPayloadVersion, m.payloadVersion);
  d.set(kManifestIndexProductCode, m.productCode);
  return d;
}

Value componentPlist(const BundleManifest& m) {
  Dictionary d;
  d.set(kManifestComponentName, m.componentName);
  d.set(kManifestComponentSize, m.payloadSize);
  d.set(kManifestComponentVersion, m.payloadVersion);
  Array items;
  for (const auto& item : m.items) items.emplace_back(itemDictionary(item));
  d.set(kManifestListOfFiles, std::move(items));
  Array units;
  // The name key holds the program here, while in an item's dictionary the same key holds the
  // owner.
  for (const auto& unit : m.units)
    units.emplace_back(Dictionary{{kManifestName, Value(unit.program)}, {kManifestFilePath, Value(unit.path)}});
  d.set(kManifestListOfLaunchDaemons, std::move(units));
  return d;
}

std::optional<BundleManifest> manifestFromPlists(const Value& index, const Value& component) {
  BundleManifest m;
  auto name = text(index, kManifestIndexProductName);
  auto code = text(index, kManifestIndexProductCode);
  const Value* size = index.find(kManifestIndexPayloadSize);
  // The product code names a folder, so it must be a single plain component: "opm-sa" passes,
  // while "a/b" and ".." do not.
  if (!name || !code || code->empty() || !isPlainRelativePath(*code) || code->find('/') != std::string::npos ||
      size == nullptr || !size->isNumber())
    return std::nullopt;
  m.productName = *name;
  m.productCode = *code;
  m.payloadSize = size->uint64Value();
  m.payloadVersion = text(index, kManifestIndexPayloadVersion).value_or("");
  // Replaceable products are optional, and entries that are not text are skipped rather than
  // refusing the manifest.
  if (const Value* grades = index.find(kManifestIndexCrossGrades))
    for (const auto& g : grades->arrayValue())
      if (g.isString()) m.crossGrades.push_back(*g.asString());
  m.componentName = text(component, kManifestComponentName).value_or("product");
  const Value* files = component.find(kManifestListOfFiles);
  // The list itself is required, but an empty one is accepted and gives a manifest without items.
  if (files == nullptr || !files->isArray()) return std::nullopt;
  for (const auto& entry : files->arrayValue()) {
    auto item = itemFromDictionary(entry);
    if (!item) return std::nullopt;
    // Appending keeps the stored order, on which the rule that folders precede their contents
    // depends.
    m.items.push_back(std::move(*item));
  }
  // A missing unit list means no daemons; a listed unit without a program or a plain path refuses
  // everything.
  if (const Value* units = component.find(kManifestListOfLaunchDaemons))
    for (const auto& u : units->arrayValue()) {
      auto program = text(u, kManifestName);
      auto path = text(u, kManifestFilePath);
      if (!program || !path || !isPlainRelativePath(*path)) return std::nullopt;
      m.units.push_back({*program, *path});
    }
  return m;
}

std::optional<BundleManifest> readBundleManifest(const std::string& bundlePath) {
  const std::filesystem::path dir = std::filesystem::path(bundlePath) / kQMEManifestDirectoryPath;
  auto index = platform::plist::read(dir / kQMEManifestIndexName);
  if (!index) return std::nullopt;
  const Value* components = index->find(kManifestIndexListOfComponents);
  // The count is tested first, so that element 0 exists when it is read.
  if (components == nullptr || components->count() != 1 || !components->arrayValue()[0].isString())
    return std::nullopt;
  const std::string componentName = *components->arrayValue()[0].asString();
  // Checked before the name is joined to the folder: ".." would climb out of it, and an absolute
  // path would replace it altogether.
  if (!isPlainRelativePath(componentName) || componentName.find('/') != std::string::npos) return std::nullopt;
  auto component = platform::plist::read(dir / componentFileName(componentName));
  if (!component) return std::nullopt;
  return manifestFromPlists(*index, *component);
}

bool writeBundleManifest(const std::string& bundlePath, const BundleManifest& manifest) {
  const std::filesystem::path dir = std::filesystem::path(bundlePath) / kQMEManifestDirectoryPath;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // A folder that already exists is no error, so writing again over an earlier manifest works.
  if (ec) return false;
  // The component list is written only after the index succeeded. A false result does not undo the
  // part already written.
  return platform::plist::write(dir / kQMEManifestIndexName, indexPlist(manifest), platform::plist::Format::Xml,
                                0644) &&
         platform::plist::write(dir / componentFileName(manifest.componentName), componentPlist(manifest),
                                platform::plist::Format::Xml, 0644);
}

}  // namespace installer
