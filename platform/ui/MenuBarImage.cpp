/*
 * Chooses a menu-bar picture by system version and reads pictures from a folder. The choice goes
 * through the ImageLibrary interface only, so it works the same over a folder or over pictures
 * held in memory.
 */
#include "platform/ui/MenuBarImage.h"

#include "platform/system/OsVersion.h"

namespace platform::ui {

std::optional<Image> FolderImageLibrary::imageNamed(std::string_view name) const {
  // A name is one file name of the folder.
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..")
    return std::nullopt;
  // The suffix is joined to the string, so dots in a name stay: "a.b" reads "a.b.pam".
  return readImageFile(folder_ / (std::string(name) + ".pam"));
}

std::optional<Image> menuBarImageNamed(const ImageLibrary& images, std::string_view name) {
  const OsVersion version = osVersion();
  const bool modern = version.major > 10 || (version.major == 10 && version.minor >= 10);
  if (modern) {
    if (auto image = images.imageNamed(std::string(name) + "_dkmd")) {
      // "x_disabled" loads "x_disabled_dkmd" and is no template.
      image->isTemplate = name.find("_disabled") == std::string_view::npos;
      image->size = Size{29, 29};
      return image;
    }
  }
  auto image = images.imageNamed(name);
  if (!image) return std::nullopt;
  image->isTemplate = false;
  image->size = Size{19, 19};
  return image;
}

}  // namespace platform::ui
