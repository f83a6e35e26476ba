// quarix-codesign: creates development signing chains, signs code items and
// checks them.
//   quarix-codesign create-chain --dir D --organization O --unit U [--force]
//   quarix-codesign sign --chain-dir D --identifier ID PATH...
//   quarix-codesign verify [--requirement TEXT] PATH       (prints the result code)
//   quarix-codesign lay-down-root --chain-dir D
//       (copies the chain's root to where the system root, $QUARIX_ROOT, holds
//       the maker's root certificate)
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/codesign/DetachedSignature.h"
#include "platform/codesign/StaticCode.h"
#include "platform/core/SystemPath.h"

namespace {

// Exit status 2 marks a wrong command line; work that fails returns 1 and success 0.
int usage() {
  std::fprintf(stderr,
               "usage: quarix-codesign create-chain --dir D --organization O --unit U [--force]\n"
               "       quarix-codesign sign --chain-dir D --identifier ID PATH...\n"
               "       quarix-codesign verify [--requirement TEXT] PATH\n"
               "       quarix-codesign lay-down-root --chain-dir D\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  std::map<std::string, std::string> options;
  std::vector<std::string> paths;
  // Options may stand before, after or between the paths. A repeated option keeps its last value,
  // and names are not checked here: each command looks up those it needs.
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--force") {
      // --force is the one option without a value; only its presence is looked at later.
      options[arg] = "1";
    } else if (arg.rfind("--", 0) == 0) {
      // The next argument is taken whatever it looks like: in --dir --force, the text --force
      // becomes the folder and no force is set. With nothing left to take, as in a closing --dir,
      // the call is refused.
      if (i + 1 >= argc) return usage();
      options[arg] = argv[++i];
    } else {
      paths.push_back(arg);
    }
  }

  namespace cs = platform::codesign;
  if (command == "create-chain") {
    if (!options.count("--dir") || !options.count("--organization") || !options.count("--unit"))
      return usage();
    std::string dir = options["--dir"];
    // Created once: every item signed earlier stays valid across rebuilds.
    if (!options.count("--force") && std::filesystem::exists(dir + "/chain.pem")) return 0;
    cs::ChainSubject subject;
    subject.organization = options["--organization"];
    subject.unit = options["--unit"];
    if (!cs::createSigningChain(dir, subject)) {
      std::fprintf(stderr, "quarix-codesign: cannot create a signing chain in %s\n", dir.c_str());
      return 1;
    }
    return 0;
  }
  if (command == "sign") {
    if (!options.count("--chain-dir") || !options.count("--identifier") || paths.empty()) return usage();
    auto identity = cs::SigningIdentity::load(options["--chain-dir"]);
    if (!identity) {
      std::fprintf(stderr, "quarix-codesign: no signing identity in %s\n", options["--chain-dir"].c_str());
      return 1;
    }
    // Stops at the first failure: with paths A, B and C and a failing B, A keeps its new signature
    // and C is not touched.
    for (const auto& path : paths) {
      if (!cs::signCode(path, options["--identifier"], *identity)) {
        std::fprintf(stderr, "quarix-codesign: cannot sign %s\n", path.c_str());
        return 1;
      }
    }
    return 0;
  }
  if (command == "lay-down-root") {
    if (!options.count("--chain-dir")) return usage();
    const std::filesystem::path target = platform::systemPath(cs::kMakerRootCertificatePlace);
    std::error_code ec;
    // Both steps report through ec, so the one check below covers a folder that cannot be made and
    // a root.pem that cannot be copied.
    std::filesystem::create_directories(target.parent_path(), ec);
    if (!ec)
      std::filesystem::copy_file(options["--chain-dir"] + "/root.pem", target,
                                 std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
      std::fprintf(stderr, "quarix-codesign: cannot lay down the root at %s: %s\n", target.c_str(),
                   ec.message().c_str());
      return 1;
    }
    return 0;
  }
  if (command == "verify") {
    if (paths.size() != 1) return usage();
    std::unique_ptr<cs::Requirement> requirement;
    if (options.count("--requirement")) {
      // The requirement is compiled before the path is opened, so bad text prints its own code
      // whatever the path holds.
      int rc = cs::Requirement::compile(options["--requirement"], requirement);
      if (rc != cs::errSecSuccess) {
        std::printf("%d\n", rc);
        return 1;
      }
    }
    std::unique_ptr<cs::StaticCode> code;
    int rc = cs::StaticCode::createWithPath(paths[0], code);
    if (rc == cs::errSecSuccess) rc = code->checkValidity(cs::kSecCSDefaultFlags, requirement.get());
    // Standard output carries the exact result code; the exit status only tells success from
    // failure.
    std::printf("%d\n", rc);
    return rc == cs::errSecSuccess ? 0 : 1;
  }
  return usage();
}
