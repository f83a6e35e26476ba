// Feeds arbitrary bytes to the readers a package is decoded by, as the
// catalogue chains them: a package document, then (after a NUL byte, which no
// XML document holds) the contents document of its selected contents; an
// input without a NUL is a contents document at the target itself. Every
// failure must be one of the exceptions the readers name, and every entry and
// sub-package the checks accept must lie below the target once its path is
// resolved as text: nothing may be decoded outside it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <sstream>
#include <stdexcept>
#include <string>

#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/decode_document_handlers.h"
#include "updatelib/bramble/retailer/exception.h"
#include "updatelib/xmlcpp/XML_exception.h"
#include "updatelib/xmlcpp/XML_parser.h"

namespace {

namespace fs = std::filesystem;

const std::wstring kTarget = L"/srv/quarix-fuzz/target";

// Whether the text, resolved without the file system, names the target
// (allowed only when `itself`) or something below it.
bool resolvesBelowTarget(const std::wstring& text, bool itself) {
  const fs::path target = fs::path(utils::WideToNarrow(kTarget)).lexically_normal();
  const fs::path resolved = fs::path(utils::WideToNarrow(text)).lexically_normal();
  const fs::path relative = resolved.lexically_relative(target);
  if (relative.empty()) return false;
  if (relative == ".") return itself;
  return *relative.begin() != "..";
}

bool parse(const std::string& document, XML_handler& handler) {
  std::istringstream in(document);
  try {
    XML_parser(handler, nullptr).read_and_parse_stream(in);
    return true;
  } catch (const XML_exception&) {
  } catch (const bramble::detailed_exception&) {  // a refused name or size
  } catch (const std::runtime_error&) {           // a name that is not UTF-8
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const bramble::path operation(kTarget);
  const auto split = input.find('\0');

  decode_pair contents(operation, std::wstring());
  if (split != std::string::npos) {
    std::list<decode_pair> sub_packages;
    decode_pair selected;
    decode_package_handler handler(operation, selected, sub_packages, {L"excluded"}, {L"included"});
    if (!parse(input.substr(0, split), handler)) return 0;
    for (const decode_pair& sub_package : sub_packages) {
      try {
        check_decode_directory(operation, sub_package.first);
      } catch (const bramble::detailed_exception&) {
        continue;
      }
      if (!resolvesBelowTarget(sub_package.first.full_path(), true)) __builtin_trap();
    }
    // As the catalogue reads it: the contents path itself is not checked, only
    // where each of its entries ends up.
    if (selected.second.empty()) return 0;
    contents = selected;
  }

  std::list<bramble::contents_entry> entries;
  decode_contents_handler handler(contents.first, entries);
  if (!parse(split == std::string::npos ? input : input.substr(split + 1), handler)) return 0;
  for (const bramble::contents_entry& entry : entries) {
    try {
      check_decode_entry(operation, entry);
    } catch (const bramble::detailed_exception&) {
      continue;
    }
    if (!resolvesBelowTarget(entry.path_to_decode_to(), false)) __builtin_trap();
  }
  return 0;
}
