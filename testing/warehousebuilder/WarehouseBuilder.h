#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/certfixtures/CertFixtures.h"

// Writes signed warehouses for tests, bottom-up as the catalogue documents
// chain them: payloads "<md5><extent>.dat", contents, package, attributes and
// description documents, each product's version list at
// "<rigid name>/<entry>.xml", the dictionary documents and their catalogue,
// the catalogue document, its signature document and the top-level document
// "catalogue/<name>.xml". Digests, signatures and XML are made here with
// OpenSSL and plain text, never with the library under test. Texts given to
// the model are escaped where they go into XML (platform::xml::escape).
namespace warehousebuilder {

// One installed file of a contents document, and its payload.
struct File {
  std::string name = {};
  std::string content = {};
  std::string date = "2015-03-07T09:05:01";
  std::optional<std::string> size = {};  // the "size" attribute; the content's length when unset
  std::string extent = "x001";           // the payload's CDN name after the digest
  // The payload's bytes from a file instead of content (large payloads).
  std::optional<std::filesystem::path> contentFile = {};
};

struct Directory {
  std::string path = {};
  std::vector<File> files = {};
  std::vector<Directory> directories = {};
};

// One "contents" element of a package document and the document it names.
struct Contents {
  std::vector<File> files = {};  // outside every directory
  std::vector<Directory> directories = {};
  std::optional<std::string> path = {};  // the element's attributes, written when set
  std::optional<std::string> exclude = {};
  std::optional<std::string> include = {};
  std::string extent = "x001";
};

// A product version, named by rigid name and major roll-out number.
struct VersionRef {
  std::string rigidName = {};
  int major = 1;
};

struct SubPackage;

struct Package {
  std::vector<Contents> contents = {};
  std::vector<SubPackage> subpackages;
  std::string extent = "x001";
};

// A "subpackage" element: a package of its own, or, when product is set, the
// package document of another product's version (an included product).
struct SubPackage {
  Package package = {};
  std::optional<VersionRef> product = {};
  std::optional<std::string> path = {};
  std::optional<std::string> exclude = {};
  std::optional<std::string> include = {};
};

struct Description {
  std::optional<std::string> defaultText = {};
  std::vector<std::pair<std::string, std::string>> texts = {};  // (language, text), in order
  std::string extent = "x001";
};

struct Version {
  int major = 1;
  int minor = 0;
  std::string label = "1.0";
  std::string updated = "2015-03-07T09:05:01Z";
  bool writeRollOut = true;
  bool writeMajor = true;  // without it "rollOut" has no "majorRollOut"
  Package package = {};
  // The body of the attributes document ("Attribute" elements); none: the
  // version names no attributes document.
  std::optional<std::string> attributes = {};
  std::string attributesExtent = "x001";
  std::optional<Description> description = {};
};

struct Product {
  std::string rigidName = {};
  std::vector<Version> versions = {};
  std::string extent = "x001";  // the version list's, so the entry's
};

// Where the dictionary catalogue document is named.
enum class DictionaryReference { Both, TopLevel, Catalogue };

struct Catalogue {
  std::string name = "main";
  std::vector<Product> products = {};
  // Whole dictionary documents; with none there is no dictionary catalogue.
  std::vector<std::string> dictionaries = {};
  DictionaryReference dictionaryReference = DictionaryReference::Both;
  std::string lastModified = "2015-03-07T09:05:01Z";
};

// Who signs the catalogue document. Unset fields take the shared PKI's
// signer and its intermediate.
struct Signing {
  const certfixtures::Identity* signer = nullptr;
  std::optional<std::vector<const certfixtures::Identity*>> intermediates = {};
};

// Damage done on purpose while building.
struct Tamper {
  bool omitFile = false;  // the top-level document names no catalogue document
  bool omitSig = false;   // ... no signature document
  bool emptyTopLevel = false;
  // The catalogue document is changed after it was signed, stored under its
  // new digest and named by the (unsigned) top-level document.
  bool catalogueEditedAfterSigning = false;
};

// Names are CDN names without extension. The lists cover the version's own
// package tree (not the packages of products it includes), each sub-package
// after its own sub-packages.
struct BuiltVersion {
  std::string packageName;
  std::vector<std::string> contentsNames;
  std::vector<std::string> subpackageNames;
  std::vector<std::string> payloadNames;
  std::string attributesName;  // empty when none
  std::string descriptionName;
};

struct BuiltProduct {
  std::string rigidName;
  std::string entry;        // the version list's CDN name without ".xml"
  std::string versionList;  // "<rigid name>/<entry>.xml"
  std::vector<BuiltVersion> versions;
};

struct BuiltCatalogue {
  std::string name;
  std::string topLevel;             // "catalogue/<name>.xml"
  std::string catalogueDocument;    // "<cdn>.xml"
  std::string signatureDocument;    // "<cdn>.xml"
  std::string dictionaryCatalogue;  // "<cdn>.xml", empty without dictionaries
  std::vector<std::string> dictionaryDocuments;
  std::vector<BuiltProduct> products;  // in the model's order

  // The first product of that rigid name.
  const BuiltProduct& product(const std::string& rigidName) const;
};

class WarehouseBuilder {
 public:
  // Every file is written inside the fence (the root unless given): a model
  // whose names climb out of the root, to test that, names a wider fence.
  explicit WarehouseBuilder(std::filesystem::path root, std::filesystem::path fence = {});

  const std::filesystem::path& root() const { return root_; }

  // Writes every document of the catalogue; several catalogues may share one
  // warehouse.
  BuiltCatalogue build(const Catalogue& catalogue, const Signing& signing = {}, const Tamper& tamper = {});

  // A document stored under its own digest: "<folder>/<md5><extent>.xml"
  // (no folder when empty); answers the CDN name without ".xml".
  std::string putDocument(const std::string& text, const std::string& extent = "x001",
                          const std::string& folder = "");
  // A payload "<md5><extent>.dat"; answers the CDN name without ".dat".
  std::string putPayload(const std::string& content, const std::string& extent = "x001");
  // The same with the bytes of a file, copied.
  std::string putPayloadFile(const std::filesystem::path& file, const std::string& extent = "x001");

  // Any file below the root, folders made on the way; std::invalid_argument
  // for one outside the fence.
  void write(const std::string& relative, const std::string& bytes) const;
  std::string read(const std::string& relative) const;
  // Changes a stored file's bytes (a comment appended), keeping its name, so
  // its digest no longer matches.
  void edit(const std::string& relative) const;

 private:
  struct Building;

  std::filesystem::path root_;
  std::filesystem::path fence_;
};

// The installed certificates folder: "qx_rootca.crt" and "qx.crl".
enum class RevocationLists { RootAndIntermediate, RootOnly, Empty, Missing };

struct Certificates {
  bool root = true;
  const certfixtures::Authority* rootAuthority = nullptr;  // the shared PKI's root when null
  RevocationLists lists = RevocationLists::RootAndIntermediate;
};

void writeCertificates(const std::filesystem::path& folder, const Certificates& certificates = {});

// Helpers the documents are made with, for tests that write their own.
std::string md5Hex(std::string_view bytes);
std::string md5HexOfFile(const std::filesystem::path& file);
std::string md5Element(const std::string& cdnName);  // <md5 extent="...">digest</md5>
// One value of a "Supplements" attribute: another product version decoded
// into a folder of its own below the release's target.
struct Supplement {
  std::string rigidName = {};
  std::string version = {};  // the release's label
  std::string decodePath = {};
  std::string catalogue = "main";
  std::string baseVersion = {};
  std::vector<std::string> repositories = {"here"};
};
std::string supplementsAttribute(const std::vector<Supplement>& supplements);
// An "Attribute" element of simple values.
std::string simpleAttribute(const std::string& name, const std::vector<std::string>& values,
                            const std::string& element = "Str1024");

}  // namespace warehousebuilder
