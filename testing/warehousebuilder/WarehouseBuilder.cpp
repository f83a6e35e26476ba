/*
 * Turns a model of products into a warehouse on disk, where all but the top-level document are
 * named by the MD5 of their bytes. Since a parent names its children by digest, build works from
 * the leaves up: Building writes payloads, contents and packages and remembers each finished
 * version, then build adds the version lists, dictionaries, catalogue, signature and last the
 * top-level document. The put methods do the naming and go through write, which checks the fence.
 * The resulting names are collected in BuiltCatalogue, so that a caller can find or edit a
 * document afterwards.
 */
#include "testing/warehousebuilder/WarehouseBuilder.h"

#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/codec/Hex.h"
#include "platform/xml/Node.h"

namespace warehousebuilder {

namespace {

std::string escape(std::string_view text) { return platform::xml::escape(text, true); }

const char* const kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

std::string attribute(const char* name, const std::optional<std::string>& value) {
  // An unset value leaves the attribute out, whereas a set but empty one is written with an empty
  // text; the overload below has no way to leave it out.
  return value ? std::string(" ") + name + "=\"" + escape(*value) + "\"" : std::string();
}

std::string attribute(const char* name, const std::string& value) {
  return std::string(" ") + name + "=\"" + escape(value) + "\"";
}

}  // namespace

std::string md5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1)
    throw std::runtime_error("MD5 failed");
  return platform::hexEncode({digest, length});
}

std::string md5HexOfFile(const std::filesystem::path& file) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::ifstream in(file, std::ios::binary);
  if (!context || !in || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1)
    throw std::runtime_error("cannot digest " + file.string());
  std::vector<char> block(1 << 20);
  // A short last block sets the stream's fail state but still has a gcount, so it must be digested
  // before the break. A file of 2.5 MiB takes two full blocks and one half block; one of exactly 2
  // MiB ends on a third read that delivers nothing.
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(in.gcount()));
    if (!in) break;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return platform::hexEncode({digest, length});
}

std::string md5Element(const std::string& cdnName) {
  // Splits a CDN name at the fixed length of an MD5 in hex: 32 digits followed by "x001" give the
  // digest as text and "x001" as the extent. A name shorter than 32 characters makes substr throw
  // std::out_of_range.
  return "<md5 extent=\"" + escape(cdnName.substr(32)) + "\">" + cdnName.substr(0, 32) + "</md5>";
}

std::string simpleAttribute(const std::string& name, const std::vector<std::string>& values,
                            const std::string& element) {
  std::string text = "<Attribute" + attribute("name", name) + ">";
  for (const auto& value : values) text += "<" + element + ">" + escape(value) + "</" + element + ">";
  return text + "</Attribute>";
}

std::string supplementsAttribute(const std::vector<Supplement>& supplements) {
  std::string text = "<Attribute name=\"Supplements\">";
  for (const Supplement& supplement : supplements) {
    text += "<Supplement>";
    for (const auto& repository : supplement.repositories)
      text += "<Repository>" + escape(repository) + "</Repository>";
    text += "<Warehouse>" + escape(supplement.catalogue) + "</Warehouse><ProductLine>" +
            escape(supplement.rigidName) + "</ProductLine><VersionNumber>" + escape(supplement.version) +
            "</VersionNumber><BaseVersion>" + escape(supplement.baseVersion) +
            "</BaseVersion><VersionSpec type=\"\"/><DecodePath>" + escape(supplement.decodePath) +
            "</DecodePath></Supplement>";
  }
  return text + "</Attribute>";
}

const BuiltProduct& BuiltCatalogue::product(const std::string& rigidName) const {
  for (const auto& built : products) {
    if (built.rigidName == rigidName) return built;
  }
  throw std::out_of_range("no product " + rigidName + " was built");
}

// root_ is declared before fence_ and so is already set when an empty fence falls back to it; the
// parameter root has been moved from by then.
WarehouseBuilder::WarehouseBuilder(std::filesystem::path root, std::filesystem::path fence)
    : root_(std::move(root)), fence_(fence.empty() ? root_ : std::move(fence)) {
  std::filesystem::create_directories(root_);
}

void WarehouseBuilder::write(const std::string& relative, const std::string& bytes) const {
  // The comparison works on the path text alone, so the file need not exist yet. With root "/t/w",
  // the name "../x.xml" becomes "/t/x.xml"; seen from the fence "/t/w" that is "../x.xml" and is
  // refused, while from a fence "/t" it is "x.xml" and passes. An empty result means that no
  // relative path exists, as between an absolute and a relative one.
  const std::filesystem::path file = (root_ / relative).lexically_normal();
  const std::filesystem::path inside = file.lexically_relative(fence_.lexically_normal());
  if (inside.empty() || *inside.begin() == "..")
    throw std::invalid_argument(relative + " is outside the fence");
  // Folders are made only after the check, so a refused name leaves nothing on disk.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

std::string WarehouseBuilder::read(const std::string& relative) const {
  std::ifstream in(root_ / relative, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + relative);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WarehouseBuilder::edit(const std::string& relative) const {
  // A comment after the root element leaves an XML document well formed, so it still parses and
  // only the digest is wrong.
  write(relative, read(relative) + "<!-- edited -->");
}

std::string WarehouseBuilder::putDocument(const std::string& text, const std::string& extent,
                                          const std::string& folder) {
  // The digest covers the text and not the extent. Equal texts with equal extents therefore share
  // one file within a folder, while another extent gives a second file with the same bytes.
  const std::string name = md5Hex(text) + extent;
  write(folder.empty() ? name + ".xml" : folder + "/" + name + ".xml", text);
  return name;
}

std::string WarehouseBuilder::putPayloadFile(const std::filesystem::path& file, const std::string& extent) {
  const std::string name = md5HexOfFile(file) + extent;
  write(name + ".dat", "");  // the fence check and the folders
  // write has just created the empty target, so without overwrite_existing the copy would fail.
  std::filesystem::copy_file(file, root_ / (name + ".dat"),
                             std::filesystem::copy_options::overwrite_existing);
  return name;
}

std::string WarehouseBuilder::putPayload(const std::string& content, const std::string& extent) {
  const std::string name = md5Hex(content) + extent;
  write(name + ".dat", content);
  return name;
}

// The state of one build: the versions whose packages are written, so that an
// included product's package is written once and before its includer.
struct WarehouseBuilder::Building {
  WarehouseBuilder& builder;
  const Catalogue& catalogue;
  // Keyed by product index and version index in the catalogue. A version is entered only once it
  // is complete, and map references stay valid across later insertions, so versionOf can hand them
  // out.
  std::map<std::pair<std::size_t, std::size_t>, BuiltVersion> versions;
  std::set<std::pair<std::size_t, std::size_t>> inProgress;

  std::pair<std::size_t, std::size_t> find(const VersionRef& ref) const {
    for (std::size_t p = 0; p < catalogue.products.size(); ++p) {
      const Product& product = catalogue.products[p];
      if (product.rigidName != ref.rigidName) continue;
      for (std::size_t v = 0; v < product.versions.size(); ++v) {
        if (product.versions[v].major == ref.major) return {p, v};
      }
    }
    throw std::invalid_argument("no version " + std::to_string(ref.major) + " of " + ref.rigidName);
  }

  std::string files(const std::vector<File>& list, BuiltVersion& built) {
    std::string text;
    for (const File& file : list) {
      const std::string payload = file.contentFile ? builder.putPayloadFile(*file.contentFile, file.extent)
                                                   : builder.putPayload(file.content, file.extent);
      built.payloadNames.push_back(payload);
      const std::uintmax_t bytes =
          file.contentFile ? std::filesystem::file_size(*file.contentFile) : file.content.size();
      text += "<file" + attribute("name", file.name) + attribute("date", file.date) +
              attribute("size", file.size.value_or(std::to_string(bytes))) + ">" + md5Element(payload) +
              "</file>";
    }
    return text;
  }

  std::string directories(const std::vector<Directory>& list, BuiltVersion& built) {
    std::string text;
    for (const Directory& directory : list) {
      // One statement each: payloads are listed in document order.
      text += "<directory" + attribute("path", directory.path) + ">";
      text += files(directory.files, built);
      text += directories(directory.directories, built);
      text += "</directory>";
    }
    return text;
  }

  // Writes the package's documents; answers its package document name.
  std::string package(const Package& package, BuiltVersion& built, bool own) {
    std::string body;
    for (const Contents& contents : package.contents) {
      std::string document = std::string(kDeclaration) + "<contents>";
      document += files(contents.files, built);
      document += directories(contents.directories, built);
      document += "</contents>";
      const std::string name = builder.putDocument(document, contents.extent);
      built.contentsNames.push_back(name);
      body += "<contents" + attribute("path", contents.path) + attribute("exclude", contents.exclude) +
              attribute("include", contents.include) + ">" + md5Element(name) + "</contents>";
    }
    for (const SubPackage& sub : package.subpackages) {
      // With product set, versionOf builds the other version first and only its package name is
      // taken; its payloads are listed in its own BuiltVersion. The call needs this-> because the
      // parameter package hides the method.
      const std::string name =
          sub.product ? versionOf(find(*sub.product)).packageName : this->package(sub.package, built, false);
      built.subpackageNames.push_back(name);
      body += "<subpackage" + attribute("path", sub.path) + attribute("exclude", sub.exclude) +
              attribute("include", sub.include) + ">" + md5Element(name) + "</subpackage>";
    }
    const std::string name =
        builder.putDocument(std::string(kDeclaration) + "<package>" + body + "</package>", package.extent);
    if (own) built.packageName = name;
    return name;
  }

  const BuiltVersion& versionOf(std::pair<std::size_t, std::size_t> index) {
    if (const auto done = versions.find(index); done != versions.end()) return done->second;
    // If A includes B and B includes A, building A starts B, which asks for A again while A is
    // unfinished, and the insert fails. Each name would depend on the digest of the other, so no
    // order of writing could work, and without this stop the recursion would not end.
    if (!inProgress.insert(index).second)
      throw std::invalid_argument("included products that include each other cannot be content-addressed");
    const Version& version = catalogue.products[index.first].versions[index.second];
    BuiltVersion built;
    package(version.package, built, true);
    if (version.attributes) {
      // The attributes go in unescaped because they are already XML, such as simpleAttribute and
      // supplementsAttribute return.
      built.attributesName = builder.putDocument(
          std::string(kDeclaration) + "<attributes>" + *version.attributes + "</attributes>",
          version.attributesExtent);
    }
    if (version.description) {
      std::string body;
      for (const auto& [language, text] : version.description->texts)
        body += "<text" + attribute("lang", language) + ">" + escape(text) + "</text>";
      body += "<misc version=\"1\" created=\"2015-03-07\"/>";
      built.descriptionName = builder.putDocument(std::string(kDeclaration) + "<description" +
                                                      attribute("default", version.description->defaultText) +
                                                      ">" + body + "</description>",
                                                  version.description->extent);
    }
    inProgress.erase(index);
    return versions.emplace(index, std::move(built)).first->second;
  }

  std::string versionElement(const Version& version, const BuiltVersion& built) const {
    std::string text = "<version>";
    if (!built.descriptionName.empty())
      text += "<description>" + md5Element(built.descriptionName) + "</description>";
    if (!built.attributesName.empty())
      text += "<attributes>" + md5Element(built.attributesName) + "</attributes>";
    // Without the rollOut element the version does not name its package document, although
    // versionOf has written it and packageName is filled.
    if (version.writeRollOut) {
      text += "<rollOut";
      if (version.writeMajor) text += attribute("majorRollOut", std::to_string(version.major));
      text += attribute("minorRollOut", std::to_string(version.minor)) +
              attribute("version-id", version.label) + attribute("updated", version.updated) + ">" +
              md5Element(built.packageName) + "</rollOut>";
    }
    return text + "</version>";
  }
};

BuiltCatalogue WarehouseBuilder::build(const Catalogue& catalogue, const Signing& signing,
                                       const Tamper& tamper) {
  Building building{*this, catalogue, {}, {}};
  BuiltCatalogue built;
  built.name = catalogue.name;

  std::string products;
  for (std::size_t p = 0; p < catalogue.products.size(); ++p) {
    const Product& product = catalogue.products[p];
    BuiltProduct& result = built.products.emplace_back();
    result.rigidName = product.rigidName;
    std::string list = std::string(kDeclaration) + "<versions>";
    for (std::size_t v = 0; v < product.versions.size(); ++v) {
      const BuiltVersion& version = building.versionOf({p, v});
      result.versions.push_back(version);
      list += building.versionElement(product.versions[v], version);
    }
    list += "</versions>";
    // The list is stored in a folder named after the product, but the digest in the catalogue does
    // not carry that folder; a reader has to take it from the rigidName attribute beside it.
    result.entry = putDocument(list, product.extent, product.rigidName);
    result.versionList = product.rigidName + "/" + result.entry + ".xml";
    products += "<rigidName" + attribute("rigidName", product.rigidName) + ">" + md5Element(result.entry) +
                "</rigidName>";
  }

  std::string dictionaryReference;
  // With no dictionaries the reference stays empty, and both places below get nothing whatever
  // dictionaryReference says.
  if (!catalogue.dictionaries.empty()) {
    std::string list = std::string(kDeclaration) + "<dictionaries>";
    for (const auto& dictionary : catalogue.dictionaries) {
      const std::string name = putDocument(dictionary);
      built.dictionaryDocuments.push_back(name + ".xml");
      list += "<Dictionary>" + md5Element(name) + "</Dictionary>";
    }
    const std::string name = putDocument(list + "</dictionaries>");
    built.dictionaryCatalogue = name + ".xml";
    dictionaryReference = "<dictionaries>" + md5Element(name) + "</dictionaries>";
  }
  // Each flag is false for one value only, so Both sets the two of them; TopLevel gives false and
  // true, Catalogue true and false.
  const bool inCatalogue = catalogue.dictionaryReference != DictionaryReference::TopLevel;
  const bool inTopLevel = catalogue.dictionaryReference != DictionaryReference::Catalogue;

  const std::string body = "<lastModified>" + escape(catalogue.lastModified) + "</lastModified>" + products +
                           (inCatalogue ? dictionaryReference : "");
  const std::string signedDocument = std::string(kDeclaration) + "<catalogue>" + body + "</catalogue>";
  // The signature further down is made over signedDocument, while storedDocument is what gets
  // written and named. When tampered, the stored text has one more rigidName element, yet its file
  // name and the top-level reference match its new bytes. The chain of digests therefore holds,
  // and only checking the signature shows the change.
  const std::string storedDocument = tamper.catalogueEditedAfterSigning
                                         ? std::string(kDeclaration) + "<catalogue>" + body +
                                               "<rigidName rigidName=\"Intruder\"/></catalogue>"
                                         : signedDocument;
  const std::string catalogueName = putDocument(storedDocument);
  built.catalogueDocument = catalogueName + ".xml";

  const certfixtures::StandardPki& pki = certfixtures::sharedPki();
  const certfixtures::Identity& signer = signing.signer ? *signing.signer : pki.signer;
  // An unset list takes the shared intermediate, while a set but empty one is kept as it is.
  const std::vector<const certfixtures::Identity*> intermediates =
      signing.intermediates.value_or(std::vector<const certfixtures::Identity*>{&pki.intermediate});
  // The signature covers the XML declaration too, not just the catalogue element. Base64 and PEM
  // use no characters that need escaping in XML.
  const std::string signature =
      std::string(kDeclaration) + "<signatures><signature>" + signer.signSha1Base64(signedDocument) +
      "</signature><signing_cert>" + signer.certificatePem() + "</signing_cert><intermediate_cert>" +
      certfixtures::concatenatePem(intermediates) + "</intermediate_cert></signatures>";
  const std::string signatureName = putDocument(signature);
  built.signatureDocument = signatureName + ".xml";

  std::string topLevel = std::string(kDeclaration) + "<catalogue>";
  // An omitted document has still been written to disk; only its mention is left out.
  if (!tamper.omitFile) topLevel += "<file>" + md5Element(catalogueName) + "</file>";
  if (!tamper.omitSig) topLevel += "<sig>" + md5Element(signatureName) + "</sig>";
  if (inTopLevel) topLevel += dictionaryReference;
  topLevel += "</catalogue>";
  built.topLevel = "catalogue/" + catalogue.name + ".xml";
  // This path comes from the catalogue's name and not from a digest, so building a catalogue of
  // the same name again replaces the file. It is written after the documents it refers to.
  // emptyTopLevel leaves a file of zero bytes, not an absent one.
  write(built.topLevel, tamper.emptyTopLevel ? std::string() : topLevel);
  return built;
}

void writeCertificates(const std::filesystem::path& folder, const Certificates& certificates) {
  const certfixtures::StandardPki& pki = certfixtures::sharedPki();
  std::filesystem::create_directories(folder);
  const auto put = [&](const char* name, const std::string& text) {
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) throw std::runtime_error(std::string("cannot write ") + name);
  };
  // Files of an earlier call would otherwise survive when root is false or the lists are Missing;
  // remove does not fail when there is no such file.
  std::filesystem::remove(folder / "qx_rootca.crt");
  std::filesystem::remove(folder / "qx.crl");
  if (certificates.root)
    put("qx_rootca.crt",
        (certificates.rootAuthority ? *certificates.rootAuthority : pki.root).certificatePem());
  switch (certificates.lists) {
    case RevocationLists::RootAndIntermediate:
      put("qx.crl", pki.rootCrl + pki.intermediateCrl);
      break;
    case RevocationLists::RootOnly:
      put("qx.crl", pki.rootCrl);
      break;
    case RevocationLists::Empty:
      // Leaves a file of zero bytes, unlike Missing, which leaves no file.
      put("qx.crl", "");
      break;
    case RevocationLists::Missing:
      break;
  }
}

}  // namespace warehousebuilder
