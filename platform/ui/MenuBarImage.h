#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/Image.h"

namespace platform::ui {

// Where images come from by name (a program's resource folder).
class ImageLibrary {
 public:
  virtual ~ImageLibrary() = default;
  virtual std::optional<Image> imageNamed(std::string_view name) const = 0;
};

// Images "<folder>/<name>.pam".
class FolderImageLibrary : public ImageLibrary {
 public:
  explicit FolderImageLibrary(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::optional<Image> imageNamed(std::string_view name) const override;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

// A menu-bar image: from 10.10 on "<name>_dkmd" at 29 x 29 points, a template
// unless the name holds "_disabled"; otherwise, and before 10.10, "<name>" at
// 19 x 19 points. Nothing when neither exists.
std::optional<Image> menuBarImageNamed(const ImageLibrary& images, std::string_view name);

}  // namespace platform::ui
