/*
 * Turns signature lists into a folder of data files and a manifest that describes them. Each list
 * is parsed, unless its signatures come already read, then encoded and written; an archive-type
 * container and a copied type file follow when the options ask for them. The manifest is filled
 * along the way and written last, so a run that fails earlier writes no manifest, though files
 * already written stay in the folder.
 */
#include "platform/engine/format/Compiler.h"

#include <fstream>
#include <set>
#include <sstream>

namespace vdl {
namespace {

bool writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

std::optional<Manifest> compileSet(const CompileOptions& options, std::string* error) {
  auto failWith = [&](std::string text) {
    if (error) *error = std::move(text);
    return std::nullopt;
  };
  // The first list becomes the main file, so there must be at least one.
  if (options.lists.empty()) return failWith("no signature list");
  std::error_code ec;
  std::filesystem::create_directories(options.folder, ec);
  if (ec) return failWith("cannot create " + options.folder.string());

  Manifest manifest;
  manifest.dataVersion = options.dataVersion;
  manifest.releaseDate = options.releaseDate;
  manifest.expires = options.expires;
  // Names are counted, not signatures: three signatures that share two names, even across lists,
  // give a threat count of 2.
  std::set<std::string> threats;
  for (size_t i = 0; i < options.lists.size(); ++i) {
    const SignatureList& list = options.lists[i];
    // The name is joined to the folder below, so it is checked before anything is written under
    // it.
    if (!isPlainFileName(list.fileName)) return failWith("bad file name " + list.fileName);
    std::string why;
    // Ready signatures win over the text, and `why` is filled only when the text is parsed.
    auto signatures = list.signatures ? list.signatures : parseSignatureList(list.text, &why);
    if (!signatures) return failWith(list.fileName + ": " + why);
    for (const Signature& s : *signatures) threats.insert(s.name);
    if (!writeFile(options.folder / list.fileName, encodeSignatures(*signatures)))
      return failWith("cannot write " + list.fileName);
    manifest.files.push_back({list.fileName, 0, options.releaseDate, options.products, i == 0});
  }
  if (!options.archiveTypes.empty()) {
    const std::string container =
        encodeContainer({{kArchiveSection, encodeArchiveInfo(options.archiveTypes)}});
    if (!writeFile(options.folder / options.containerFileName, container))
      return failWith("cannot write " + options.containerFileName);
    manifest.files.push_back({options.containerFileName, 3, options.releaseDate, options.products, false});
  }
  // This copy gets no entry in the manifest.
  if (options.typeFile) {
    std::filesystem::copy_file(*options.typeFile, options.folder / "vvf.xml",
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return failWith("cannot copy " + options.typeFile->string());
  }
  manifest.threatCount = static_cast<uint32_t>(threats.size());
  if (!writeFile(options.folder / kManifestName, writeManifest(manifest)))
    return failWith("cannot write the manifest");
  return manifest;
}

}  // namespace vdl
