#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Installer bundles sealed at test time and the deployer run on them.
namespace deployertest {

// The payload's relative path of a system place ("opt/quarix/x" for
// "/Library/Quarix Anti-Virus/x"), from the layout table.
std::string payloadPath(const std::string& place);

// The fixture's items, by their system places.
inline constexpr const char kToolPlace[] = "/Library/Quarix Anti-Virus/fixture-tool";
inline constexpr const char kTextPlace[] = "/Library/Quarix Anti-Virus/Fixture/readme.txt";
inline constexpr const char kLinkPlace[] = "/Library/Quarix Anti-Virus/Fixture/current";
inline constexpr const char kPrivatePlace[] = "/Library/Quarix Anti-Virus/Fixture/private";
inline constexpr const char kPrivateFilePlace[] = "/Library/Quarix Anti-Virus/Fixture/private/key.txt";
inline constexpr const char kRemoveOnlyPlace[] = "/Library/Caches/com.quarix.fixture";
inline constexpr const char kTeardownPlace[] = "/Applications/QuarixTeardown.app";

struct FixtureOptions {
  std::string code = "fixture";
  std::string version = "1.0";
  std::vector<std::string> crossGrades;
  std::optional<std::uint64_t> payloadSize;
  std::string stageRunner;  // default: the real deployer
  std::string chainDir;     // default: the build's development chain
  std::string text = "first edition\n";
  // Changes the payload before it is sealed (file -> content; "" removes it).
  std::map<std::string, std::string> extraFiles;  // by system place
  std::map<std::string, std::string> extraExecutables;  // by system place, mode 0755
  std::vector<std::string> scriptLines;  // StageRunner.script for the stand-in
  // The removal wizard's program, laid into the payload as a sealed
  // QuarixTeardown.app at kTeardownPlace; none when empty.
  std::string teardown;
  // An item from the support folder beside the bundle: its place and content.
  std::optional<std::pair<std::string, std::string>> external;
};

// Makes "<where>/<name>" (a sealed bundle) from the fixture payload.
std::filesystem::path makeFixtureBundle(const std::filesystem::path& where, const std::string& name,
                                        const FixtureOptions& options = {});

struct DeployerRun {
  bool exited = false;
  int code = -1;
  int signal = 0;
};
// Runs the bundle's deployer with the arguments (the environment as ours)
// and waits for it; `standardInput` is written to its standard input (a
// pipe), else it reads /dev/null.
DeployerRun runDeployer(const std::filesystem::path& bundle, const std::vector<std::string>& arguments,
                std::chrono::seconds limit = std::chrono::seconds(120),
                const std::optional<std::string>& standardInput = std::nullopt);

// Every entry below `root` (relative path -> kind, mode, size or target),
// for comparing trees before and after.
std::map<std::string, std::string> treeOf(const std::filesystem::path& root);

}  // namespace deployertest
