/*
 * Checks how the peer tokens depend on boot time and on the configured tables, and that the
 * server-side authenticator pairs them correctly. Each test starts with its own SandboxRoot. The
 * table tests write a settings plist and then derive tokens for boot time 0, whose boot byte of 0
 * leaves the table mixing visible in the result.
 */
#include "foundation/distobj/PeerAuthentication.h"

#include <gtest/gtest.h>

#include "foundation/distobj/QAVConnectionAuthenticator.h"
#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"
#include "platform/system/ProcessInfo.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

TEST(PeerAuthentication, TokensFollowTheLowByteOfTheBootTime) {
  testkit::SandboxRoot root;
  // 1,700,000,000 is 0x6553F100, so adding 255 changes only the low byte, while adding 256 carries
  // into the next one and leaves the low byte at 0x00.
  const double boot = 1'700'000'000.0;  // low byte 0x00
  const auto system = systemProfileDataForBootTime(boot);
  const auto client = clientProfileDataForBootTime(boot);
  ASSERT_EQ(system.size(), 16u);
  ASSERT_EQ(client.size(), 16u);
  EXPECT_NE(system, client);
  struct Case {
    double other;
    bool same;
  } cases[] = {
      {boot + 256, true},  // same low byte
      {boot + 0.9, true},  // only the integer part counts
      {boot + 1, false},
      {boot + 255, false},
  };
  // Both tokens are compared with their baselines, since they share the boot byte but not the
  // table or the pairing.
  for (const auto& c : cases) {
    EXPECT_EQ(systemProfileDataForBootTime(c.other) == system, c.same) << c.other;
    EXPECT_EQ(clientProfileDataForBootTime(c.other) == client, c.same) << c.other;
  }
  // Every byte moves with the boot byte.
  const auto next = systemProfileDataForBootTime(boot + 1);
  // The boot byte goes from 0x00 to 0x01 and is XORed in last, so exactly the lowest bit of each
  // token byte flips.
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(next[i], system[i] ^ 1) << i;
  // A failed read (-1.0) gives the byte 0xff.
  EXPECT_EQ(systemProfileDataForBootTime(-1.0), systemProfileDataForBootTime(boot + 255));
}

TEST(PeerAuthentication, TodaysTokensUseThisBootAndTheAuthenticatorsPairThemUp) {
  testkit::SandboxRoot root;
  const auto boot = platform::bootTime();
  // Without a readable boot time the dereferences below would be invalid, so the test stops here.
  ASSERT_TRUE(boot);
  EXPECT_EQ(systemBootTime(), static_cast<double>(*boot));
  EXPECT_EQ(systemProfileData(), systemProfileDataForBootTime(static_cast<double>(*boot)));
  QAVConnectionAuthenticator server;
  EXPECT_EQ(server.authenticationDataForComponents(), clientProfileData());
  EXPECT_TRUE(server.authenticateComponents(systemProfileData()));
  // The two directions use different tokens, so a peer that merely echoes what the server sent is
  // turned away.
  EXPECT_FALSE(server.authenticateComponents(clientProfileData()));
  EXPECT_TRUE(server.connectionShouldMakeNewConnection());
}

TEST(PeerAuthentication, TablesComeFromTheInstallSettingsWhenTheyHoldSixteenBytes) {
  testkit::SandboxRoot root;
  // Taken before any settings file is written, so it reflects the compiled-in table and can serve
  // as the fallback reference.
  const auto builtIn = systemProfileDataForBootTime(0);
  const auto path = platform::installSettingsPath("PeerAuthentication");
  std::filesystem::create_directories(path.parent_path());
  struct Case {
    platform::Data table;
    bool used;
  } cases[] = {
      {platform::Data(16, 0x11), true},
      {platform::Data(15, 0x11), false},  // wrong length: the built-in table stays
  };
  for (const auto& c : cases) {
    platform::Dictionary settings{{"SystemProfileTable", platform::Value(c.table)}};
    // The second pass overwrites the first file. Its expectation holds only if the setting is read
    // anew for each token, otherwise the 0x11 table would still apply.
    ASSERT_TRUE(platform::plist::write(path, platform::Value(settings), platform::plist::Format::Xml));
    const auto token = systemProfileDataForBootTime(0);
    if (c.used) {
      // Bytes 0-7 mix two equal bytes (0), bytes 8-15 keep the table's.
      EXPECT_EQ(token[0], 0);
      EXPECT_EQ(token[15], 0x11);
    } else {
      EXPECT_EQ(token, builtIn);
    }
  }
}

TEST(PeerAuthentication, EachTokenMixesItsFirstHalfWithItsOwnPartnerBytes) {
  testkit::SandboxRoot root;
  platform::Data table(16);
  // With table[i] = i a mixed byte reveals its partner's index: token[i] ^ i gives the index back.
  for (std::size_t i = 0; i < 16; ++i) table[i] = static_cast<std::uint8_t>(i);
  const auto path = platform::installSettingsPath("PeerAuthentication");
  std::filesystem::create_directories(path.parent_path());
  platform::Dictionary settings{{"SystemProfileTable", platform::Value(table)},
                                {"ClientProfileTable", platform::Value(table)}};
  ASSERT_TRUE(platform::plist::write(path, platform::Value(settings), platform::plist::Format::Xml));
  // Byte i below 8 is mixed with byte 15 - i (system) or i + 7 (client).
  const platform::Data system{15, 15, 15, 15, 15, 15, 15, 15, 8, 9, 10, 11, 12, 13, 14, 15};
  // Traced for the client: 0^7 = 7, 1^8 = 9, 2^9 = 11, 3^10 = 9, 4^11 = 15. The system pairs i
  // with 15 - i, whose bits are complementary, so its first half is 15 throughout.
  const platform::Data client{7, 9, 11, 9, 15, 9, 11, 9, 8, 9, 10, 11, 12, 13, 14, 15};
  EXPECT_EQ(systemProfileDataForBootTime(0), system);
  EXPECT_EQ(clientProfileDataForBootTime(0), client);
}

}  // namespace
