#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/value/Value.h"

// What an installer bundle says it installs: the index ("Index.plist") and
// the one component manifest of its payload, in the manifest folder
// (kQMEManifestDirectoryPath). Paths of items are relative to the payload
// root, which mirrors the machine's own tree ("opt/quarix/QuarixPolicyd").
namespace installer {

struct PayloadItem {
  enum class Kind { Directory, File, Link };
  Kind kind = Kind::File;
  std::string path;
  std::string sha256;  // files: lower-case hex of the content
  std::uint64_t size = 0;
  std::uint32_t mode = 0644;
  std::string owner = "root";
  std::string group = "wheel";
  std::string linkTarget;
  // A folder the daemons fill while they run: never installed, removed with
  // its contents by a removal.
  bool removeOnly = false;
  // A file that comes from the support folder beside the bundle
  // (kQMEDefaultSupportPath) by this name instead of from the payload.
  std::string externalSource;

  bool operator==(const PayloadItem&) const = default;
};

// A daemon unit of an installed program: its name and the installed path it runs.
struct PayloadUnit {
  std::string program;
  std::string path;  // relative to the payload root
  bool operator==(const PayloadUnit&) const = default;
};

struct BundleManifest {
  std::string productName;
  std::string productCode;  // names the receipt's folder
  std::string payloadVersion;
  std::uint64_t payloadSize = 0;  // bytes of every file
  std::vector<std::string> crossGrades;  // product codes this bundle may replace
  std::string componentName = "product";
  std::vector<PayloadItem> items;  // folders before what they hold
  std::vector<PayloadUnit> units;  // in start order

  bool operator==(const BundleManifest&) const = default;
};

platform::Value indexPlist(const BundleManifest& manifest);
platform::Value componentPlist(const BundleManifest& manifest);
// From the two property lists; nothing when a required key is missing or
// an item's path is not a plain relative path (no "..", no leading "/").
std::optional<BundleManifest> manifestFromPlists(const platform::Value& index, const platform::Value& component);

// The component manifest's file name in the manifest folder.
std::string componentFileName(const std::string& componentName);

// Reads and writes the manifest folder of a bundle.
std::optional<BundleManifest> readBundleManifest(const std::string& bundlePath);
bool writeBundleManifest(const std::string& bundlePath, const BundleManifest& manifest);

// A relative path without empty, "." or ".." components.
bool isPlainRelativePath(const std::string& path);

}  // namespace installer
