#include "installer/setup/WorkingBundle.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "installer/common/InstallerConstants.h"
#include "platform/codec/Utf8.h"
#include "platform/text/HtmlReader.h"

namespace setup {

namespace fs = std::filesystem;

namespace {

constexpr const char kLprojSuffix[] = ".lproj";

fs::path resourcesFolder(const std::string& bundle) { return fs::path(bundle) / "Contents" / "Resources"; }

bool isFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

WorkingBundle::WorkingBundle(std::string path) : path_(std::move(path)) {}

fs::path WorkingBundle::resourcesPath() const { return resourcesFolder(path_); }

std::string WorkingBundle::resolvedPath() const {
  std::error_code ec;
  const fs::path resolved = fs::canonical(path_, ec);
  return ec ? path_ : resolved.string();
}

std::string WorkingBundle::deployerPath() const {
  std::error_code ec;
  fs::path bundle = fs::absolute(path_, ec);
  if (ec) bundle = path_;
  return (bundle / kQMEStageRunnerPath).lexically_normal().string();
}

std::vector<std::string> WorkingBundle::localizations(const std::vector<std::string>& preferred) const {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(resourcesFolder(path_), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > sizeof kLprojSuffix - 1 && name.ends_with(kLprojSuffix) && it->is_directory(ec))
      found.push_back(name.substr(0, name.size() - (sizeof kLprojSuffix - 1)));
  }
  std::sort(found.begin(), found.end());
  for (const auto& language : preferred) {
    auto it = std::find(found.begin(), found.end(), language);
    if (it == found.end()) continue;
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
    return std::nullopt;
  }
  if (isFile(resources / file)) return (resources / file).string();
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
  loaded.text = platform::text::AttributedText(loaded.utf8 ? std::move(bytes) : platform::latin1ToUtf8(bytes));
  return loaded;
}

}  // namespace setup
