/*
 * Builds access point announcements byte by byte and checks the number that
 * platform::wirelessSecurity reads from them. Suite lists go into RSN or WPA bodies, these into
 * elements with an id and a length, and the elements are joined into one string. No kernel or
 * wireless device is involved.
 */
#include "platform/network/Nl80211.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// The length goes into a single byte, so a body must not exceed 255 bytes.
std::string elementOf(int id, const std::string& body) {
  return bytes({id, static_cast<int>(body.size())}) + body;
}

// An RSN element with one CCMP pairwise cipher and the key-management suites.
std::string rsn(std::initializer_list<int> suites) {
  // Version, group cipher and one counted pairwise cipher take 12 bytes, which puts the suite
  // count at offset 12.
  std::string body = bytes({1, 0, 0x00, 0x0f, 0xac, 4, 1, 0, 0x00, 0x0f, 0xac, 4});
  body += bytes({static_cast<int>(suites.size()), 0});
  for (int suite : suites) body += bytes({0x00, 0x0f, 0xac, suite});
  // The two closing bytes are the RSN capabilities, which follow the suites and must not disturb
  // their reading.
  return elementOf(48, body + bytes({0, 0}));
}

// The body opens with the OUI and type that the code under test matches and strips before it reads
// the version.
std::string wpa(std::initializer_list<int> suites) {
  std::string body = bytes({0x00, 0x50, 0xf2, 1, 1, 0, 0x00, 0x50, 0xf2, 2, 1, 0, 0x00, 0x50, 0xf2, 2});
  body += bytes({static_cast<int>(suites.size()), 0});
  for (int suite : suites) body += bytes({0x00, 0x50, 0xf2, suite});
  return elementOf(221, body);
}

const std::string kSsid = elementOf(0, "home");
constexpr uint16_t kPrivacy = 0x0011;  // ESS and privacy
constexpr uint16_t kOpen = 0x0001;

struct SecurityCase {
  const char* name;
  uint16_t capability;
  std::string elements;
  // Empty where the announcement must be left ungraded, which differs from 0 for an open network.
  std::optional<int> expected;
};

TEST(WirelessSecurity, FromTheAccessPointsAnnouncement) {
  const SecurityCase cases[] = {
      {"open", kOpen, kSsid, 0},
      {"wep", kPrivacy, kSsid, 1},
      {"wpa personal", kPrivacy, kSsid + wpa({2}), 2},
      {"wpa personal mixed", kPrivacy, kSsid + rsn({2}) + wpa({2}), 3},
      {"wpa2 personal", kPrivacy, kSsid + rsn({2}), 4},
      {"wpa2 personal sha256", kPrivacy, kSsid + rsn({6}), 4},
      {"wpa enterprise", kPrivacy, kSsid + wpa({1}), 7},
      {"wpa enterprise mixed", kPrivacy, kSsid + rsn({1}) + wpa({1}), 8},
      {"wpa2 enterprise", kPrivacy, kSsid + rsn({1}), 9},
      {"wpa2 with pre-shared key and 802.1X", kPrivacy, kSsid + rsn({1, 2}), 4},
      {"rsn without suite lists means 802.1X", kPrivacy, elementOf(48, bytes({1, 0, 0x00, 0x0f, 0xac, 4})),
       9},
      {"wpa3 sae alone cannot be told", kPrivacy, kSsid + rsn({8}), std::nullopt},
      {"owe alone cannot be told", kPrivacy, kSsid + rsn({18}), std::nullopt},
      {"suite count past the element", kPrivacy,
       elementOf(48, bytes({1, 0, 0x00, 0x0f, 0xac, 4, 9, 0, 0x00, 0x0f, 0xac, 4})), std::nullopt},
      {"element past the end", kPrivacy, kSsid + bytes({48, 40, 1, 0}), std::nullopt},
      {"vendor element of another maker", kPrivacy, kSsid + elementOf(221, bytes({0x00, 0x10, 0x18, 2, 0})),
       1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::wirelessSecurity(c.capability, c.elements), c.expected) << c.name;
  }
}

}  // namespace
