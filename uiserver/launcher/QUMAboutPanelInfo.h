#pragma once

#include "platform/ui/Application.h"
#include "platform/value/Value.h"

// The contents of the standard About panel: the edition's name and version,
// the build (shown only with Option held), the engine's versions and threat
// count, and a link to the maker's home page.
namespace uiserver {

inline constexpr const char* kAboutPanelIconName = "Quarix Anti-Virus";

class QUMAboutPanelInfo {
 public:
  // From the common settings' version dictionary (null when it could not be read).
  static platform::ui::AboutPanelOptions aboutPanelInfo(bool showBuild, const platform::Value& versionDictionary,
                                                       const platform::ui::ImageLibrary& images);
};

}  // namespace uiserver
