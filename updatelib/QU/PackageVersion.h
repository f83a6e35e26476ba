#pragma once

#include <istream>
#include <list>
#include <ostream>
#include <string>
#include <vector>

#include "updatelib/bramble/retailer/package_version.h"

// The package state documents of the local repository: which package
// version of which product was last synchronised or distributed.
namespace QU {

// A supplement of a package; only major and minor are written.
struct SupplementVersion {
  std::string warehouse;
  std::string name;
  bramble::package_version packageVersion;

  bool operator==(const SupplementVersion& other) const {
    return warehouse == other.warehouse && name == other.name && packageVersion == other.packageVersion;
  }
};

struct PackageVersion {
  PackageVersion() = default;
  PackageVersion(std::string warehouse, std::string name, std::string version, std::string baseVersion)
      : warehouse(std::move(warehouse)),
        name(std::move(name)),
        version(std::move(version)),
        baseVersion(std::move(baseVersion)) {}

  // One "package" element with its supplements, each line begun by a line feed.
  void toXML(std::ostream& out) const;
  // The label takes no part (package versions compare major and minor);
  // the supplements must be equal in order.
  bool operator==(const PackageVersion& other) const;

  std::string warehouse;
  std::string name;
  std::string version;
  std::string baseVersion;
  bramble::package_version packageVersion;
  std::vector<SupplementVersion> supplements;
};

using PackageVersionList = std::list<PackageVersion>;

// The document's head, before any package, and its tail after the last.
inline constexpr const char* kPackageVersionHead = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<packages>";
inline constexpr const char* kPackageVersionTail = "\n</packages>";

// The whole document: head, every record, tail (no line feed at the end).
void PackageVersion_ListToXML(std::ostream& out, const PackageVersionList& list);
// Appends the records of the document; a document that is not well formed
// throws XML_exception after the records read before the fault.
void PackageVersion_ListFromXML(std::istream& in, PackageVersionList& list);

}  // namespace QU
