/*
 * Lays out a temporary folder like a link's entry in sysfs and checks the name, type and hardware
 * address read back from it. Each case runs as a test of its own, and its null fields leave out
 * the matching file, line or sub-folder, so missing input is covered along with the ordinary kinds
 * of link.
 */
#include "platform/network/SysClassNet.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/testkit/SandboxRoot.h"

namespace {

struct LinkCase {
  const char* name;
  const char* type;     // the "type" file, nullptr for none
  const char* address;  // the "address" file, nullptr for none
  const char* uevent;   // extra uevent line, nullptr for none
  const char* entry;    // a sub-folder such as "wireless", nullptr for none
  const char* expectedType;
  const char* expectedAddress;
};

class SysClassNetTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(SysClassNetTest, TypeAndHardwareAddress) {
  const LinkCase& c = GetParam();
  testkit::TempDir sys;
  const auto folder = sys.path() / c.name;
  std::filesystem::create_directories(folder);
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the code under test reads it.
  auto write = [&](const char* file, const std::string& text) { std::ofstream(folder / file) << text; };
  if (c.type) write("type", std::string(c.type) + "\n");
  if (c.address) write("address", std::string(c.address) + "\n");
  // Written for every case, with other lines ahead of any DEVTYPE, so the reader has to search
  // past the first line. The "gone" case thus has a folder, but neither a type nor an address.
  write("uevent", std::string("INTERFACE=") + c.name + "\nIFINDEX=3\n" + (c.uevent ? c.uevent : ""));
  if (c.entry) std::filesystem::create_directories(folder / c.entry);

  const auto interface = platform::interfaceFromSysClassNet(sys.path(), c.name);
  EXPECT_EQ(interface.bsdName, c.name);
  EXPECT_EQ(interface.type, c.expectedType);
  EXPECT_EQ(interface.hardwareAddress, c.expectedAddress);
}

// The upper-case address of eth0 must come back in lower case. The wlan0 and wlp2s0 cases reach
// the wireless type by different marks, DEVTYPE and a phy80211 entry, though both report hardware
// type 1.
INSTANTIATE_TEST_SUITE_P(
    Links, SysClassNetTest,
    ::testing::Values(
        LinkCase{"eth0", "1", "02:FC:00:00:00:01", nullptr, nullptr, "Ethernet", "02:fc:00:00:00:01"},
        LinkCase{"lo", "772", "00:00:00:00:00:00", nullptr, nullptr, "", ""},
        LinkCase{"wlan0", "1", "a4:5e:60:01:02:03", "DEVTYPE=wlan\n", nullptr, "IEEE80211",
                 "a4:5e:60:01:02:03"},
        LinkCase{"wlp2s0", "1", "a4:5e:60:01:02:04", nullptr, "phy80211", "IEEE80211", "a4:5e:60:01:02:04"},
        LinkCase{"br0", "1", "66:87:92:a3:09:5b", "DEVTYPE=bridge\n", nullptr, "Bridge", "66:87:92:a3:09:5b"},
        LinkCase{"bond0", "1", "66:87:92:a3:09:5c", "DEVTYPE=bond\n", nullptr, "Bond", "66:87:92:a3:09:5c"},
        LinkCase{"eth0.7", "1", "66:87:92:a3:09:5d", "DEVTYPE=vlan\n", nullptr, "VLAN", "66:87:92:a3:09:5d"},
        LinkCase{"fw0", "24", "00:11:22:33:44:55:66:77", nullptr, nullptr, "FireWire",
                 "00:11:22:33:44:55:66:77"},
        LinkCase{"tun0", "65534", "", nullptr, nullptr, "", ""},
        LinkCase{"ib0", "32", "80:00:00:48:fe:80", nullptr, nullptr, "", "80:00:00:48:fe:80"},
        LinkCase{"gone", nullptr, nullptr, nullptr, nullptr, "", ""}),
    [](const auto& info) {
      // GoogleTest allows only letters, digits and underscores in these names, so "eth0.7" becomes
      // "eth0_7".
      std::string name = info.param.name;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

}  // namespace
