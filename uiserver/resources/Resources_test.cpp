/*
 * Loads the drawn pictures back by name and checks the size chosen for a newer and an older
 * system, then checks the English localization. The names and frame counts here have to match
 * those the drawing program writes.
 */
#include <gtest/gtest.h>

#include "platform/system/OsVersion.h"
#include "platform/ui/Localizations.h"
#include "platform/ui/MenuBarImage.h"

using namespace platform::ui;

namespace {

// Every picture the menu-bar item and the alerts load exists in both forms.
TEST(UiServerResources, TheDrawnPicturesLoadByName) {
  FolderImageLibrary images(QUARIX_UISERVER_RESOURCES);
  std::vector<std::string> names = {"application", "application_disabled", "error", "error_disabled", "alert"};
  char name[32];
  for (int i = 1; i <= 15; ++i) {
    std::snprintf(name, sizeof name, "scanning%02d", i);
    names.push_back(name);
  }
  for (int i = 1; i <= 11; ++i) {
    std::snprintf(name, sizeof name, "updating%02d", i);
    names.push_back(name);
  }
  for (const auto& n : names) {
    auto modern = menuBarImageNamed(images, n);
    ASSERT_TRUE(modern) << n;
    EXPECT_EQ(modern->size, (Size{29, 29})) << n;
    // Lives until the end of this pass, so the next name's first lookup is made without the 10.9
    // override.
    platform::ScopedOsVersion old({10, 9, 0});
    auto classic = menuBarImageNamed(images, n);
    ASSERT_TRUE(classic) << n;
    EXPECT_EQ(classic->size, (Size{19, 19})) << n;
  }
  EXPECT_TRUE(images.imageNamed("warning-virus"));
  EXPECT_TRUE(images.imageNamed("Quarix Anti-Virus"));
  // A name that climbs out of the folder must find nothing, even though a picture called alert
  // exists.
  EXPECT_FALSE(images.imageNamed("../Resources/alert"));
}

TEST(UiServerResources, EnglishNamesItsThreatTypeLanguage) {
  // "xx" comes first but isn't available, so the choice falls through to "en".
  auto chosen = chooseLocalization(QUARIX_UISERVER_SOURCE_RESOURCES, {"xx", "en"});
  EXPECT_EQ(chosen.language, "en");
  EXPECT_EQ(chosen.table["kPreferredVvfLanguage"], "en");
}

}  // namespace
