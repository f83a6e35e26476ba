// quarix-installer-bundle: makes a sealed installer bundle from a payload tree.
//   quarix-installer-bundle --payload DIR --bundle OUT.app --stagerunner EXE --chain-dir D
//       --name NAME --code CODE --version V [--cross-grade CODE]... [--remove-only REL]...
//       [--rule REL=owner:group:mode]... [--external REL=FILE]... [--payload-size BYTES]
//       [--application EXE] [--resources DIR]
//       [--teardown EXE --teardown-place PLACE [--teardown-resources DIR]]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "installer/bundletool/BundleAssembly.h"
#include "platform/core/SystemLayout.h"

// Fills a BundleRecipe from the command line and hands it to assembleBundle. The exit status is 0
// for a finished bundle, 1 when assembly failed and 2 for a bad command line. Of a repeated
// single-valued option the last one counts, while the list options add up.
int main(int argc, char** argv) {
  installer::BundleRecipe recipe;
  auto usage = [] {
    std::fprintf(stderr,
                 "usage: quarix-installer-bundle --payload DIR --bundle OUT.app --stagerunner EXE --chain-dir D\n"
                 "         --name NAME --code CODE --version V [--cross-grade CODE]... [--remove-only REL]...\n"
                 "         [--rule REL=owner:group:mode]... [--payload-size BYTES]\n"
                 "         [--application EXE] [--resources DIR]\n"
                 "         [--teardown EXE --teardown-place PLACE [--teardown-resources DIR]]\n");
    return 2;
  };
  // Options come strictly in pairs, so the value is taken as it stands even when it looks like an
  // option: "--payload --bundle" sets the payload to "--bundle". An option at the end without a
  // value leads to the usage text.
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (option == "--payload") recipe.payload = value;
    else if (option == "--bundle") recipe.bundle = value;
    else if (option == "--stagerunner") recipe.stageRunner = value;
    else if (option == "--chain-dir") recipe.chainDir = value;
    else if (option == "--name") recipe.productName = value;
    else if (option == "--code") recipe.productCode = value;
    else if (option == "--version") recipe.version = value;
    else if (option == "--cross-grade") recipe.crossGrades.push_back(value);
    else if (option == "--remove-only") recipe.removeOnly.push_back(value);
    else if (option == "--script") recipe.script = value;
    else if (option == "--application") recipe.application = value;
    else if (option == "--resources") recipe.resources = value;
    else if (option == "--teardown") recipe.teardownApplication = value;
    else if (option == "--teardown-resources") recipe.teardownResources = value;
    else if (option == "--teardown-place") {
      const std::string place = platform::linuxPlace(value, [] { return std::string("/home"); });
      // Leading slashes are dropped because the place is later joined to the payload root, and
      // joining an absolute path with "/" would replace the root altogether. A place of "/opt/app"
      // becomes "opt/app".
      recipe.teardownPlace = place.substr(place.find_first_not_of('/'));
    }
    else if (option == "--external") {
      // Split at the first "=", so the file name may contain one but the relative path may not:
      // "a/b=/tmp/x=y" maps "a/b" to "/tmp/x=y". A path given twice keeps the later file.
      const auto eq = value.find('=');
      if (eq == std::string::npos) return usage();
      recipe.externals[value.substr(0, eq)] = value.substr(eq + 1);
    }
    else if (option == "--remove-only-place") {
      // Where the place lies on an installation ("/" as the root).
      const std::string place = platform::linuxPlace(value, [] { return std::string("/home"); });
      // Ends up in the same list as --remove-only, which holds relative folders, hence the
      // stripped slashes.
      recipe.removeOnly.push_back(place.substr(place.find_first_not_of('/')));
    } else if (option == "--payload-size") recipe.payloadSize = std::strtoull(value.c_str(), nullptr, 10);
    else if (option == "--rule") {
      auto rule = installer::parseItemRule(value);
      if (!rule) return usage();
      // Keyed by the item's path, so a second rule for the same path replaces the first.
      recipe.rules[rule->first] = rule->second;
    } else {
      return usage();
    }
  }
  // Only these five are required. A missing name or version is accepted and reaches the manifest
  // and Info.plist as empty text.
  if (recipe.payload.empty() || recipe.bundle.empty() || recipe.stageRunner.empty() || recipe.chainDir.empty() ||
      recipe.productCode.empty())
    return usage();
  return installer::assembleBundle(recipe) ? 0 : 1;
}
