/*
 * Answers questions about one application bundle on disk (its languages, resource files and
 * deployer) and loads a text resource into a text view. The methods look at the disk anew with
 * each call, so their answers follow changes to the bundle. For a text, pathForResource finds the
 * file, loadText decodes it by type, and loadTextViewContainerFrom fills the view and reports how
 * far it got.
 */
#include "installer/setup/WorkingBundle.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "installer/common/InstallerConstants.h"
#include "installer/common/InstallerLog.h"
#include "platform/codec/Utf8.h"
#include "platform/text/HtmlReader.h"

namespace setup {

namespace fs = std::filesystem;

namespace {

constexpr const char kLprojSuffix[] = ".lproj";

fs::path resourcesFolder(const std::string& bundle) { return fs::path(bundle) / "Contents" / "Resources"; }

// The error_code form does not throw for a missing or unreadable path; the answer is then false.
bool isFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

WorkingBundle::WorkingBundle(std::string path) : path_(std::move(path)) {}

fs::path WorkingBundle::resourcesPath() const { return resourcesFolder(path_); }

// canonical() resolves symbolic links but needs the path to exist; when it fails, the path is
// returned as given.
std::string WorkingBundle::resolvedPath() const {
  std::error_code ec;
  const fs::path resolved = fs::canonical(path_, ec);
  return ec ? path_ : resolved.string();
}

namespace {

constexpr const char kBesideApplicationDeployerPath[] = "Contents/MacOS/StageRunner";

fs::path absoluteBundle(const std::string& path) {
  std::error_code ec;
  fs::path bundle = fs::absolute(path, ec);
  return ec ? fs::path(path) : bundle;
}

bool isRegular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

// Prefers the deployer at kQMEStageRunnerPath and takes the one in Contents/MacOS only when the
// first is missing and the second is there. With neither, it returns the first path, for which
// hasDeployer() is false.
std::string WorkingBundle::deployerPath() const {
  const fs::path bundle = absoluteBundle(path_);
  const fs::path tools = (bundle / kQMEStageRunnerPath).lexically_normal();
  const fs::path beside = (bundle / kBesideApplicationDeployerPath).lexically_normal();
  if (!isRegular(tools) && isRegular(beside)) return beside.string();
  return tools.string();
}

bool WorkingBundle::hasDeployer() const { return isRegular(deployerPath()); }

std::vector<std::string> WorkingBundle::localizations(const std::vector<std::string>& preferred) const {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(resourcesFolder(path_), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // sizeof counts the closing zero, so the suffix is 7 - 1 = 6 characters long. The size test
    // leaves out a folder named just ".lproj", which would give an empty language.
    if (name.size() > sizeof kLprojSuffix - 1 && name.ends_with(kLprojSuffix) && it->is_directory(ec))
      found.push_back(name.substr(0, name.size() - (sizeof kLprojSuffix - 1)));
  }
  std::sort(found.begin(), found.end());
  for (const auto& language : preferred) {
    auto it = std::find(found.begin(), found.end(), language);
    if (it == found.end()) continue;
    // Moves one entry to the front and keeps the rest sorted: de, en, fr with "fr" preferred
    // becomes fr, de, en. After the break, later preferences have no effect.
    std::rotate(found.begin(), it, it + 1);
    break;
  }
  return found;
}

std::optional<std::string> WorkingBundle::pathForResource(const std::string& name, const std::string& type,
                                                          const std::optional<std::string>& localization) const {
  const std::string file = name + "." + type;
  const fs::path resources = resourcesFolder(path_);
  if (localization) {
    // A name from the pop-up never leaves the resources folder.
    if (localization->empty() || localization->find('/') != std::string::npos || *localization == "..")
      return std::nullopt;
    const fs::path candidate = resources / (*localization + kLprojSuffix) / file;
    if (isFile(candidate)) return candidate.string();
    // A named language does not fall back to another one or to the unlocalised file; the caller
    // learns that it is missing.
    return std::nullopt;
  }
  if (isFile(resources / file)) return (resources / file).string();
  // Without a language, the file directly in the resources folder wins, then the first language in
  // sorted order that has it.
  for (const auto& language : localizations({})) {
    const fs::path candidate = resources / (language + kLprojSuffix) / file;
    if (isFile(candidate)) return candidate.string();
  }
  return std::nullopt;
}

std::optional<LoadedText> loadText(const std::string& path, const std::string& type) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  LoadedText loaded;
  if (type == "html") {
    loaded.text = platform::text::readHtml(platform::wellFormedUtf8(bytes));
    return loaded;
  }
  loaded.plainText = true;
  loaded.utf8 = platform::isWellFormedUtf8(bytes);
  // The check for UTF-8 comes first, because the bytes are moved away here. Latin-1 gives a
  // character to any byte, so the other branch suits any input: FC becomes C3 BC.
  loaded.text = platform::text::AttributedText(loaded.utf8 ? std::move(bytes) : platform::latin1ToUtf8(bytes));
  return loaded;
}

TextLoad loadTextViewContainerFrom(platform::ui::TextView& view, const WorkingBundle& bundle, const std::string& name,
                                   const std::string& type, const std::optional<std::string>& localization,
                                   std::string* path) {
  constexpr double kInsetWidth = 7.0, kInsetHeight = 5.0;
  const std::string language = localization.value_or("(null)");
  auto found = bundle.pathForResource(name, type, localization);
  if (!found) {
    QUARIX_INSTALLER_LOG("install debug", "Couldn't find %s with type: %s localization: %s", name.c_str(),
                         type.c_str(), language.c_str());
    return TextLoad::missing;
  }
  // Set before the file is read, so the caller has the path for an unreadable file too; for a
  // missing one it stays untouched.
  if (path) *path = *found;
  auto loaded = loadText(*found, type);
  if (!loaded) return TextLoad::unreadable;
  if (loaded->plainText && !loaded->utf8)
    QUARIX_INSTALLER_LOG("install notice",
                         "The plain text file was not encoded with UTF8 for \"%s\" localized \"%s\" file: %s",
                         type.c_str(), language.c_str(), found->c_str());
  // The view is changed only once a text is loaded; after a failure it keeps what it showed.
  view.setTextContainerInset({kInsetWidth, kInsetHeight});
  view.setTextStorage(std::move(loaded->text));
  return TextLoad::loaded;
}

}  // namespace setup
