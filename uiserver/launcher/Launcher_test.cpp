#include <gtest/gtest.h>

#include "configd/settings/ProductIdentifiers.h"
#include "platform/text/Localization.h"
#include "platform/ui/UiTestSupport.h"
#include "uiserver/hyperlink/QMEHyperLink.h"
#include "uiserver/launcher/QMEQuarixVidaVavaz.h"
#include "uiserver/launcher/QUMAboutPanelInfo.h"

namespace {

using platform::Dictionary;
using platform::Value;

TEST(QMEQuarixVidaVavaz, RunningAbsentAndFailing) {
  struct Case {
    bool running;
    bool launchSucceeds;
    std::size_t activations, launches, posts;
  };
  // The rows are: running, so one activation and a post; absent but startable, so one launch and a
  // post; absent and failing, so one launch attempt and no post.
  for (const Case& c : std::vector<Case>{{true, true, 1, 0, 1}, {false, true, 0, 1, 1}, {false, false, 0, 1, 0}}) {
    uitest::RecordingWorkspace workspace;
    if (c.running) workspace.running["/opt/app"] = 42;
    workspace.launchSucceeds = c.launchSucceeds;
    std::vector<std::pair<std::string, Value>> posts;
    std::vector<std::string> lines;
    uiserver::QMEQuarixVidaVavaz launcher(
        workspace, "/opt/app", [&](const std::string& name, const Value& info) { posts.emplace_back(name, info); },
        [&](std::string_view, const std::string& line) { lines.push_back(line); });
    launcher.launchWithArgument(uiserver::kQMEQuarixVidaVavazOpenQuarantineWindow);
    EXPECT_EQ(workspace.activations.size(), c.activations);
    // An assertion rather than an expectation, since the first element is read next and must
    // exist.
    ASSERT_EQ(workspace.launches.size(), c.launches);
    if (c.launches) {
      EXPECT_EQ(workspace.launches[0].second, std::vector<std::string>{"openQuarantineWindow"});
    }
    ASSERT_EQ(posts.size(), c.posts);
    if (c.posts) {
      // Names are spelled out instead of taken from the header's constants, so a changed constant
      // fails here.
      EXPECT_EQ(posts[0].first, "com.quarix.deskguard.activate");
      EXPECT_EQ(posts[0].second, Value(Dictionary{{"ActivationArgument", Value("openQuarantineWindow")}}));
      EXPECT_EQ(lines.back(), "Post notification for Quarix Anti-Virus with argument openQuarantineWindow");
    } else {
      // `rfind` with position 0 matches only at the start: the line must begin with this text,
      // whatever reason follows.
      EXPECT_EQ(lines.back().rfind("Quarix Anti-Virus could not be launched; error: ", 0), 0u);
    }
  }
}

TEST(QUMAboutPanelInfo, EditionsBuildAndMissingValues) {
  // The table is set outside the test's own objects, so it is emptied again on the last line to
  // keep these strings from other tests.
  platform::text::setLocalizedStrings({{"About Panel Product Name OPM", "Quarix Anti-Virus for Business"},
                                       {"About Panel Version OPM", "Version %@"},
                                       {"About Panel Product Name UNKNOWN", "Quarix Anti-Virus"},
                                       {"About Panel Version UNKNOWN", "Version %@"},
                                       {"About Panel Credits", "Engine %s, data %s, %d threats"}});
  uitest::MemoryImageLibrary images;
  const Value versions(Dictionary{
      {"Product", Value(configd::productIdentifier(configd::Edition::OnPremiseManaged))},
      {"ProductVersion", Value("10.2")},
      {"ChangeListNumber", Value("4711")},
      {"QAVIVersion", Value(Dictionary{{"EngineVersion", Value("3.1")}, {"DataVersion", Value("5.9")}})},
      {"ThreatCount", Value(123456)}});
  const auto withoutBuild = uiserver::QUMAboutPanelInfo::aboutPanelInfo(false, versions, images);
  EXPECT_EQ(withoutBuild.applicationName, "Quarix Anti-Virus for Business");
  EXPECT_EQ(withoutBuild.applicationVersion, "Version 10.2");
  EXPECT_EQ(withoutBuild.version, "");
  // The formatted credits are followed by the link text " Quarix \n", whose leading space
  // separates the two.
  EXPECT_EQ(withoutBuild.credits.string(), "Engine 3.1, data 5.9, 123456 threats Quarix \n");
  const auto linkAt = withoutBuild.credits.string().find("Quarix ");
  EXPECT_EQ(withoutBuild.credits.attributeAt(platform::text::kLinkAttribute, linkAt), QMEHyperLink::homeLink());
  // The character before the name is that leading space, which must not carry the link.
  EXPECT_EQ(withoutBuild.credits.attributeAt(platform::text::kLinkAttribute, linkAt - 1), std::nullopt);
  EXPECT_EQ(uiserver::QUMAboutPanelInfo::aboutPanelInfo(true, versions, images).version, "4711");

  // Works on a copy in which just the product differs; the standalone edition must give the same
  // name as the managed one.
  Value standalone = versions;
  standalone.asDictionary()->set("Product", Value(configd::productIdentifier(configd::Edition::OnPremiseStandalone)));
  EXPECT_EQ(uiserver::QUMAboutPanelInfo::aboutPanelInfo(false, standalone, images).applicationName,
            "Quarix Anti-Virus for Business");

  // No dictionary: the unknown edition with empty versions.
  const auto none = uiserver::QUMAboutPanelInfo::aboutPanelInfo(true, Value(), images);
  EXPECT_EQ(none.applicationName, "Quarix Anti-Virus");
  EXPECT_EQ(none.applicationVersion, "Version ");
  EXPECT_EQ(none.version, "");
  EXPECT_EQ(none.credits.string(), "Engine , data , 0 threats Quarix \n");
  platform::text::setLocalizedStrings({});
}

}  // namespace
