// quarix-vdlc: makes a threat-data set from signature lists.
//
//   quarix-vdlc --out FOLDER [--data-version TEXT] [--date YYYY-MM-DD]
//               [--products A.B-C.D] [--expires YYYY-MM-DD]
//               [--archives zip=Zip,gzip=GZip,tar=Tar] [--vvf vvf.xml]
//               LIST [LIST...]
// Each of our lists becomes "<its base name>.vdb"; public lists (.hdb, .hsb,
// .ndb) and containers (.cvd, .cld) "<base name>-<extension>.vdb"; the first
// is the main file. Files of other public types are counted and skipped.
// It prints what it compiled, skipped and refused.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/engine/compiler/SignatureContainer.h"
#include "platform/engine/compiler/Sources.h"
#include "platform/engine/format/Compiler.h"
#include "platform/settings/InstallSettings.h"

namespace {

int usage() {
  std::fprintf(
      stderr,
      "usage: quarix-vdlc --out FOLDER [--data-version TEXT] [--date YYYY-MM-DD] [--products A.B-C.D]\n"
      "                   [--expires YYYY-MM-DD] [--archives type=Option,...] [--vvf FILE] LIST...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  vdl::CompileOptions options;
  vdlc::CompileReport report;
  const auto key = platform::installSetting(vdlc::kSignatureKeyGroup, vdlc::kSignatureKeyName);
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--out" || arg == "--data-version" || arg == "--date" || arg == "--products" ||
        arg == "--expires" || arg == "--archives" || arg == "--vvf") {
      const char* v = value();
      if (!v) return usage();
      if (arg == "--out") {
        options.folder = v;
      } else if (arg == "--data-version") {
        options.dataVersion = v;
      } else if (arg == "--date" || arg == "--expires") {
        auto d = vdl::parseDate(v);
        if (!d) return usage();
        if (arg == "--date") {
          options.releaseDate = *d;
        } else {
          options.expires = *d;
        }
      } else if (arg == "--products") {
        auto r = vdl::parseVersionRange(v);
        if (!r) return usage();
        options.products = *r;
      } else if (arg == "--archives") {
        std::stringstream list(v);
        std::string item;
        while (std::getline(list, item, ',')) {
          const size_t eq = item.find('=');
          if (eq == std::string::npos) return usage();
          options.archiveTypes.push_back({item.substr(0, eq), item.substr(eq + 1)});
        }
      } else {
        options.typeFile = v;
      }
    } else if (arg.starts_with("--")) {
      return usage();
    } else {
      std::ifstream in(arg, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "quarix-vdlc: cannot read %s\n", arg.c_str());
        return 1;
      }
      std::stringstream text;
      text << in.rdbuf();
      vdlc::addSource(arg, text.str(), key, options.lists, report);
    }
  }
  if (options.folder.empty()) return usage();
  for (const std::string& line : vdlc::describe(report)) std::printf("%s\n", line.c_str());
  if (options.lists.empty()) {
    std::fprintf(stderr, "quarix-vdlc: nothing to compile\n");
    return 1;
  }
  std::string error;
  auto manifest = vdl::compileSet(options, &error);
  if (!manifest) {
    std::fprintf(stderr, "quarix-vdlc: %s\n", error.c_str());
    return 1;
  }
  std::printf("%u threats in %zu files written to %s\n", manifest->threatCount, manifest->files.size(),
              options.folder.c_str());
  return 0;
}
