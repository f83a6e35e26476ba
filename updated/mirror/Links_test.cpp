/*
 * Checks how reachability flags become a status and how the product's links are put together. The
 * flag tests work on plain bit masks, then on a loopback address and on host names. The link tests
 * steer the code through environment variables and settings files written below a sandbox root, so
 * each expectation depends on the guards and files set up above it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"
#include "platform/settings/ProductEdition.h"
#include "testing/testkit/SandboxRoot.h"
#include "updated/mirror/IngressURL.h"
#include "updated/mirror/Reachability.h"

namespace {

using namespace refresh::mirror;

TEST(ReachabilityTest, FlagsBecomeAStatus) {
  struct Row {
    const char* name;
    std::uint32_t flags;
    NetworkStatus status;
  };
  // A required connection blocks reachability unless it comes up by itself, on demand or on
  // traffic, and needs no user. The last row sets every bit but the reachable one, to show that no
  // other bit can stand in for it.
  const Row network[] = {
      {"reachable only", kReachabilityReachable, kReachable},
      {"a connection required", kReachabilityReachable | kReachabilityConnectionRequired, kNotReachable},
      {"required, made on demand",
       kReachabilityReachable | kReachabilityConnectionRequired | kReachabilityConnectionOnDemand, kReachable},
      {"required, made on traffic",
       kReachabilityReachable | kReachabilityConnectionRequired | kReachabilityConnectionOnTraffic, kReachable},
      {"on demand but needing the user",
       kReachabilityReachable | kReachabilityConnectionRequired | kReachabilityConnectionOnDemand |
           kReachabilityInterventionRequired,
       kNotReachable},
      {"not reachable with every other bit", 0xFFFFFFFFu & ~kReachabilityReachable, kNotReachable},
  };
  for (const Row& row : network) EXPECT_EQ(QAVReachability::networkStatusForFlags(row.flags), row.status) << row.name;
  // The local status needs both bits: reachable alone or direct alone is not enough.
  EXPECT_EQ(QAVReachability::localWiFiStatusForFlags(kReachabilityReachable | kReachabilityIsDirect), kReachable);
  EXPECT_EQ(QAVReachability::localWiFiStatusForFlags(kReachabilityReachable), kNotReachable);
  EXPECT_EQ(QAVReachability::localWiFiStatusForFlags(kReachabilityIsDirect), kNotReachable);
}

TEST(ReachabilityTest, ALoopbackAddressIsReachableAndDirectAndAnUnknownNameIsNot) {
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  // Socket addresses hold network byte order, hence htonl.
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto local = QAVReachability::reachabilityWithAddress(loopback);
  ASSERT_NE(local, nullptr);
  // The whole flag word is compared, so an extra bit would fail here even if the status below
  // stayed the same.
  EXPECT_EQ(local->currentFlags(), std::optional<std::uint32_t>(kReachabilityReachable | kReachabilityIsDirect));
  EXPECT_EQ(local->currentReachabilityStatus(), kReachable);
  EXPECT_FALSE(local->connectionRequired());
  const auto byName = QAVReachability::reachabilityWithHostName("localhost");
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(byName->currentReachabilityStatus(), kReachable);
  // The "invalid" top-level domain is reserved and never resolves, so the object is made but its
  // status is not reachable. An empty name, further down, gives no object at all.
  const auto unknown = QAVReachability::reachabilityWithHostName("no-such-host.invalid");
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(unknown->currentReachabilityStatus(), kNotReachable);
  EXPECT_EQ(QAVReachability::reachabilityWithHostName(""), nullptr);
}

TEST(IngressUrlTest, TheLanguageComesFromTheLocaleAsOneOfFive) {
  struct Row {
    const char* given;
    const char* code;
  };
  // Codes and English names both map to a code. Unknown languages, an empty text and the
  // upper-case "FR" end at "en", because matching is exact.
  const Row rows[] = {{"fr", "fr"}, {"ja", "ja"},      {"German", "de"},   {"Japanese", "ja"},
                      {"pt", "en"}, {"Portuguese", "en"}, {"", "en"}, {"FR", "en"}};
  for (const Row& row : rows) EXPECT_EQ(QUMIngressURL::languageCodeFor(row.given), row.code) << row.given;
  // LC_ALL is looked up first, so it has to be out of the way before LC_MESSAGES can count.
  testkit::ScopedEnv all("LC_ALL", nullptr);
  testkit::ScopedEnv messages("LC_MESSAGES", "de_CH.UTF-8@euro");
  EXPECT_EQ(QUMIngressURL::languageCode(), "de");
  // Now LC_MESSAGES must give way too, or its "de" would hide LANG.
  testkit::ScopedEnv none("LC_MESSAGES", nullptr);
  testkit::ScopedEnv lang("LANG", "es_ES.UTF-8");
  EXPECT_EQ(QUMIngressURL::languageCode(), "es");
}

TEST(IngressUrlTest, LinksUseTheInstalledHostsAndTheEdition) {
  // The sandbox has to stand before any settings path is asked for or written.
  testkit::SandboxRoot root;
  testkit::ScopedEnv all("LC_ALL", "fr_FR.UTF-8");
  const auto settings = platform::installSettingsPath("updated");
  std::filesystem::create_directories(settings.parent_path());
  platform::plist::write(settings,
                         platform::Value(platform::Dictionary{{"LinkHost", "links.example.test"},
                                                              {"LinkDomain", "help.example.test"}}),
                         platform::plist::Format::Xml);
  EXPECT_EQ(QUMIngressURL::quarixHome(), "http://links.example.test/k/fr/home");
  // The slash and the space are both escaped, so the threat name stays one segment behind the
  // language.
  EXPECT_EQ(QUMIngressURL::quarixThreatDescription("OSX/Flash Back.A"),
            "http://links.example.test/t/fr/OSX%2FFlash%20Back.A");
  // No product file has been written yet, which gives the identifier without the trailing "c".
  EXPECT_EQ(QUMIngressURL::homeEditionInstallerHelpURLString(),
            "http://qavmac7-20.help.example.test/k/fr/qavmac.home.install.error");
  root.makeDir("/Library/Quarix Anti-Virus");
  // The home edition's GUID is written between two uses of the identifier; the second must see it,
  // so the edition may not be remembered from the first.
  platform::plist::write(platform::systemPath("/Library/Quarix Anti-Virus/qau.plist"),
                         platform::Value(platform::Dictionary{{"GUIDs", platform::Array{platform::homeEditionProductGuid()}}}),
                         platform::plist::Format::Xml);
  EXPECT_EQ(QUMIngressURL::productIdentifier(), "qavmac7-20c");
  EXPECT_EQ(QUMIngressURL::stringWithOriginal("a-b-c", "-", "+"), "a+b+c");
  EXPECT_EQ(QUMIngressURL::stringWithOriginal("abc", "-", "+"), "abc");
}

}  // namespace
