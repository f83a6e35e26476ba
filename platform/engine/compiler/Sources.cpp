/*
 * Sorts each input of the compiler by the extension of its name and adds at most one signature
 * list for it. Our own lists go on as plain text for a later step to parse, while public lists and
 * containers are read here into signatures. What is skipped or refused goes into the shared
 * CompileReport.
 */
#include "platform/engine/compiler/Sources.h"

#include <filesystem>

#include "platform/engine/compiler/SignatureContainer.h"

namespace vdlc {
namespace {

// Keeps the extension in the name, so that "list.hdb" and "list.ndb" become "list-hdb.vdb" and
// "list-ndb.vdb" and do not collide.
std::string listName(const std::string& fileName) {
  const std::filesystem::path path(fileName);
  std::string ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  return path.stem().string() + "-" + ext + ".vdb";
}

void readList(const std::string& fileName, const std::string& text, std::vector<vdl::Signature>& out,
              CompileReport& report) {
  const SourceFormat format = formatOfName(fileName);
  if (format == SourceFormat::kHdb || format == SourceFormat::kHsb || format == SourceFormat::kNdb) {
    readPublicList(format, fileName, text, out, report);
  } else if (!holdsNoSignatures(fileName)) {
    skipUnknownList(fileName, text, report);
  }
}

}  // namespace

void addSource(const std::string& fileName, const std::string& bytes, const std::optional<std::string>& key,
               std::vector<vdl::SignatureList>& lists, CompileReport& report) {
  const std::string base = std::filesystem::path(fileName).filename().string();
  switch (formatOfName(base)) {
    case SourceFormat::kOurs:
      lists.push_back({std::filesystem::path(base).stem().string() + ".vdb", bytes, std::nullopt});
      return;
    case SourceFormat::kUnknownType:
      skipUnknownList(base, bytes, report);
      return;
    case SourceFormat::kContainer: {
      auto files = readContainer(base, bytes, key, report);
      // A refused container adds no list; one that was read adds a list even when all its lines
      // were skipped.
      if (!files) return;
      std::vector<vdl::Signature> signatures;
      // The container's name goes in front for the report only; the format still comes from the
      // last extension.
      for (const ContainerFile& file : *files)
        readList(base + "/" + file.name, file.bytes, signatures, report);
      lists.push_back({listName(base), {}, std::move(signatures)});
      return;
    }
    default: {
      std::vector<vdl::Signature> signatures;
      readList(base, bytes, signatures, report);
      lists.push_back({listName(base), {}, std::move(signatures)});
      return;
    }
  }
}

}  // namespace vdlc
