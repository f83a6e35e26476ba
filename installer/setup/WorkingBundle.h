#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/AttributedText.h"
#include "platform/ui/Controls.h"

// The installer bundle the wizard works with: its own, or the copy the
// relocated-installer search found. Resources lie in "Contents/Resources",
// translated ones in "<language>.lproj" folders there.
namespace setup {

class WorkingBundle {
 public:
  explicit WorkingBundle(std::string path);

  const std::string& path() const { return path_; }
  // "Contents/Resources" of the bundle.
  std::filesystem::path resourcesPath() const;
  // The bundle's path with symbolic links resolved (the object of the
  // deployer's notifications); the path itself when it cannot be resolved.
  std::string resolvedPath() const;
  // The deployer inside the bundle, as an absolute path: in the tools folder,
  // else (some receipts) beside the application; the first when neither is there.
  std::string deployerPath() const;
  bool hasDeployer() const;
  // The bundle's localisations in name order, the first of `preferred` the
  // bundle has moved to the front.
  std::vector<std::string> localizations(const std::vector<std::string>& preferred) const;
  // The resource's path: in the localisation's folder when one is given;
  // else in the resources folder, then in the first localisation that has it.
  std::optional<std::string> pathForResource(const std::string& name, const std::string& type,
                                             const std::optional<std::string>& localization) const;

 private:
  std::string path_;
};

// A text file read for the text view. HTML goes through the HTML-fragment
// reader; plain text is UTF-8, or shown decoded as Latin-1 when it is not.
struct LoadedText {
  platform::text::AttributedText text;
  bool plainText = false;
  bool utf8 = true;
};
std::optional<LoadedText> loadText(const std::string& path, const std::string& type);

// Loads the bundle's resource into a wizard's text view (inset 7 by 5
// points). A missing resource is logged; an unreadable one is left to the
// caller's own line (its path in `path`); both leave the view as it was.
enum class TextLoad { loaded, missing, unreadable };
TextLoad loadTextViewContainerFrom(platform::ui::TextView& view, const WorkingBundle& bundle, const std::string& name,
                                   const std::string& type, const std::optional<std::string>& localization,
                                   std::string* path = nullptr);

}  // namespace setup
