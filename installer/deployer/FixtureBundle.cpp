/*
 * Builds a small payload folder, has the bundle tool seal it into an installer bundle, runs that
 * bundle's StageRunner and lists a folder tree for comparison. makeFixtureBundle turns each option
 * into a payload file or a tool argument, and runDeployer starts the result as a child process.
 * Trouble while building throws, whereas trouble while running comes back as a DeployerRun with
 * its defaults.
 */
#include "installer/deployer/FixtureBundle.h"

#include <sys/stat.h>

#include <fstream>

#include "platform/core/SystemLayout.h"
#include "platform/system/Spawn.h"

namespace fs = std::filesystem;

namespace deployertest {
namespace {

// A fixed folder for homes, so the mapped paths don't depend on the account that runs the tests.
std::string homes() { return "/home"; }

void writeFile(const fs::path& path, const std::string& text, fs::perms mode) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::trunc) << text;
  // Set explicitly, because the mode a new file gets depends on the umask.
  fs::permissions(path, mode);
}

}  // namespace

std::string payloadPath(const std::string& place) {
  std::string path = platform::linuxPlace(place, homes);
  // Without its leading slash the path can be appended to the payload folder; operator/ would let
  // an absolute path replace that folder.
  return path.substr(path.find_first_not_of('/'));
}

fs::path makeFixtureBundle(const fs::path& where, const std::string& name, const FixtureOptions& options) {
  const fs::path payload = where / (name + ".payload");
  // Leftovers of an earlier bundle with the same name would be sealed into this one, and creating
  // the link again would throw.
  fs::remove_all(payload);
  writeFile(payload / payloadPath(kToolPlace), "#!/bin/sh\necho fixture\n", fs::perms(0755));
  writeFile(payload / payloadPath(kTextPlace), options.text, fs::perms(0644));
  writeFile(payload / payloadPath(kPrivateFilePlace), "private key\n", fs::perms(0600));
  fs::create_symlink("readme.txt", payload / payloadPath(kLinkPlace));
  // Applied after the standard items, so an entry can replace one of them or, with an empty text,
  // take it out.
  for (const auto& [place, text] : options.extraFiles) {
    if (text.empty()) fs::remove(payload / payloadPath(place));
    else writeFile(payload / payloadPath(place), text, fs::perms(0644));
  }
  for (const auto& [place, text] : options.extraExecutables)
    writeFile(payload / payloadPath(place), text, fs::perms(0755));
  const fs::path bundle = where / name;
  std::vector<std::string> args{"--payload", payload.string(), "--bundle", bundle.string(), "--stagerunner",
                                options.stageRunner.empty() ? QUARIX_STAGERUNNER_PATH : options.stageRunner,
                                "--chain-dir", options.chainDir.empty() ? QUARIX_SIGNING_CHAIN_DIR : options.chainDir,
                                "--name", "Fixture Product", "--code", options.code, "--version", options.version,
                                "--remove-only", payloadPath(kRemoveOnlyPlace), "--rule",
                                payloadPath(kPrivatePlace) + "=root:wheel:0700"};
  for (const auto& grade : options.crossGrades) {
    args.push_back("--cross-grade");
    args.push_back(grade);
  }
  if (!options.teardown.empty()) {
    args.insert(args.end(), {"--teardown", options.teardown, "--teardown-place", kTeardownPlace});
  }
  if (options.payloadSize) {
    args.push_back("--payload-size");
    args.push_back(std::to_string(*options.payloadSize));
  }
  // All lines travel as a single argument, each ended by a newline.
  if (!options.scriptLines.empty()) {
    // The stand-in's script lies in the payload's folder of the deployer, sealed with the bundle.
    std::string script;
    for (const auto& line : options.scriptLines) script += line + "\n";
    args.push_back("--script");
    args.push_back(script);
  }
  if (options.external) {
    // The support folder lies beside the bundle, as it ships.
    const fs::path support = where / "QuarixSetup Components";
    // The folder's name is fixed, so two bundles with external items in the same `where` share
    // this file and the later one overwrites it.
    writeFile(support / "external.dat", options.external->second, fs::perms(0644));
    args.push_back("--external");
    args.push_back(payloadPath(options.external->first) + "=" + (support / "external.dat").string());
  }
  auto result = platform::runCommand(QUARIX_BUNDLE_TOOL_PATH, args, std::chrono::seconds(60));
  // Throwing here stops the test at its setup, before it could judge the deployer by a bundle that
  // was never made.
  if (!result.started || !result.status.success())
    throw std::runtime_error("the bundle tool failed: " + result.standardError);
  return bundle;
}

DeployerRun runDeployer(const fs::path& bundle, const std::vector<std::string>& arguments, std::chrono::seconds limit,
                        const std::optional<std::string>& standardInput) {
  platform::SpawnOptions options;
  options.path = (bundle / "Contents/MacOS/tools/StageRunner").string();
  options.arguments = arguments;
  options.pipeStdin = standardInput.has_value();
  auto child = platform::ChildProcess::spawn(options);
  DeployerRun run;
  // Not started looks the same as the timeout below: `exited` is false and the code -1, which is
  // why tests check `exited` too.
  if (!child) return run;
  if (standardInput) {
    child->writeStdin(*standardInput);
    // Closing the pipe gives the child an end of input; otherwise it could wait for more.
    child->closeStdin();
  }
  auto status = child->wait(limit);
  if (!status) return run;
  run.exited = status->exited;
  run.code = status->code;
  run.signal = status->signal;
  return run;
}

// An entry reads like "file 23 0755", "dir 0700" or "link readme.txt". Links are not followed, and
// an error during the walk ends it with what was collected so far.
std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  if (!fs::exists(root, ec)) return tree;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st {};
    // The entry vanished between the listing and this call, so it is left out.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    std::string what;
    // A running process's files may go while the walk passes them.
    std::error_code gone;
    if (S_ISLNK(st.st_mode)) what = "link " + fs::read_symlink(it->path(), gone).string();
    else if (S_ISDIR(st.st_mode)) what = "dir";
    else what = "file " + std::to_string(st.st_size);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
    // A link's own mode carries no meaning on Linux, so only its target is recorded.
    if (!S_ISLNK(st.st_mode)) what += std::string(" ") + mode;
    tree[it->path().lexically_relative(root).string()] = what;
  }
  return tree;
}

}  // namespace deployertest
