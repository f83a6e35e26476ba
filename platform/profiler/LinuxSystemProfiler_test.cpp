/*
 * Runs the Linux profiler against a made-up tree of kernel files in a temporary folder and
 * compares its reports with the expected values. Small builders write firmware records, EDIDs,
 * disks and links into the tree, and a profiler whose roots point there reads them back. Further
 * tests call the text and record parsers directly, including with damaged input.
 */
#include "platform/profiler/LinuxSystemProfiler.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <fstream>
#include <vector>

#include "platform/profiler/DmiMemory.h"
#include "platform/profiler/Edid.h"
#include "platform/profiler/ProbeText.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

namespace fs = std::filesystem;
using platform::Array;
using platform::Dictionary;
using platform::Value;

// Makes the missing parent folders first, so a test can name a deep path straight away. An
// existing file is replaced.
void write(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A relative target is stored as given and resolves from the folder that holds the link, not from
// the test's working folder.
void link(const fs::path& target, const fs::path& at) {
  fs::create_directories(at.parent_path());
  fs::create_directory_symlink(target, at);
}

// An SMBIOS memory device: size in MiB (0x7FFF and `extended` for large ones),
// type code, speed, and its locator as string 1.
std::string memoryDevice(unsigned size, std::uint8_t type, unsigned speed, const std::string& locator,
                         std::uint32_t extended = 0) {
  // 0x22 bytes reach past the extended size at 0x1C to 0x1F, so that field is read from the record
  // rather than taken as absent.
  std::vector<std::uint8_t> raw(0x22, 0);
  raw[0] = 17;
  raw[1] = 0x22;
  // Low byte first, as the parser reads it: 8192 is 0x2000 and is stored as 0x00, 0x20.
  raw[0x0C] = size & 0xFF;
  raw[0x0D] = size >> 8;
  // The locator field holds the number of a string, not the text; 1 is the first string after the
  // formatted part.
  raw[0x10] = 1;
  raw[0x12] = type;
  raw[0x15] = speed & 0xFF;
  raw[0x16] = speed >> 8;
  for (int i = 0; i < 4; ++i) raw[0x1C + i] = (extended >> (8 * i)) & 0xFF;
  std::string bytes(raw.begin(), raw.end());
  // The first zero ends the locator and the second ends the set of strings.
  return bytes + locator + std::string(2, '\0');
}

// Builds a base block with only the header and one descriptor filled in. The checksum stays zero,
// as edidMonitorName() does not look at it.
std::string edidNamed(const std::string& name) {
  std::string edid(128, '\0');
  const unsigned char header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  for (int i = 0; i < 8; ++i) edid[i] = static_cast<char>(header[i]);
  // Descriptor 2: monitor name, ended by a line feed and padded with blanks.
  const std::size_t at = 72;
  // The zero fill already gives the descriptor its zero pixel clock, so only the tag is set. The
  // descriptor before it, at 54, has tag 0 and is passed over.
  edid[at + 3] = static_cast<char>(0xFC);
  std::string text = name + "\n";
  // The text field has 13 bytes, so names of up to 12 characters keep their line feed; a longer
  // one is cut.
  text.resize(13, ' ');
  edid.replace(at + 5, 13, text);
  return edid;
}

// Gives each test a fresh tree under a temporary folder and points the profiler's roots into it.
// Files a test does not write are simply absent, which is how the fallbacks are exercised.
class ProbeTree : public ::testing::Test {
 protected:
  ProbeTree() {
    roots.sys = dir.path() / "sys";
    roots.proc = dir.path() / "proc";
    roots.dev = dir.path() / "dev";
    // Made for real because free space is asked of the file system itself, which needs an existing
    // path.
    fs::create_directories(mountPoint);
  }

  // Built anew for each question, so it sees whatever the test has written by then. No rule set
  // source is passed, which is what the firewall test relies on.
  platform::LinuxSystemProfiler profiler() {
    return platform::LinuxSystemProfiler(roots, [] { return std::optional<std::string>("C02XK1ABJG5H"); });
  }

  // Returns a copy, as the report it comes from ends with this function.
  Dictionary firstItem(const std::string& type) {
    std::string error;
    auto report = profiler().report(type, &error);
    EXPECT_TRUE(report) << error;
    // EXPECT_TRUE records the failure but goes on, so the empty report has to be caught before it
    // is dereferenced.
    if (!report) return {};
    const Value* items = report->arrayValue().at(0).find("_items");
    return items && !items->arrayValue().empty() ? items->arrayValue()[0].dictionaryValue() : Dictionary();
  }

  // A disk below a PCI device, its partitions as name -> "major:minor".
  void disk(const std::string& pciPath, const std::string& name, const std::string& model, bool solid,
            const std::vector<std::pair<std::string, std::string>>& partitions) {
    // Mirrors the kernel's layout, where a disk's real folder lies below its controller and
    // sys/block only links to it. The path behind the link is what tells the controller.
    const fs::path folder = roots.sys / "devices" / pciPath / "block" / name;
    fs::create_directories(folder / "device");
    // The trailing blanks imitate the padding of model names and must not appear in the report.
    if (!model.empty()) write(folder / "device/model", model + "   \n");
    write(folder / "queue/rotational", solid ? "0\n" : "1\n");
    for (const auto& [part, dev] : partitions) {
      write(folder / part / "partition", "1\n");
      write(folder / part / "dev", dev + "\n");
      // Sectors here are 512 bytes: 976773168 of them are 500107862016 bytes.
      write(folder / part / "size", "976773168\n");  // sectors: 500.11 GB
    }
    // Relative like the kernel's own links: from sys/block, ".." leads to sys.
    link(fs::path("../devices") / pciPath / "block" / name, roots.sys / "block" / name);
  }

  // Has to stay ahead of `mountPoint`, whose initialiser uses it, since members are initialised in
  // the order they are declared.
  testkit::TempDir dir{"quarix-probe"};
  platform::LinuxSystemProfiler::Roots roots;
  // The blank in the name is deliberate: mountinfo writes it as an escape that has to be decoded.
  fs::path mountPoint = dir.path() / "mnt/data volume";
};

TEST_F(ProbeTree, HardwareOverviewFromDmiCpuinfoAndTheMemoryDevices) {
  write(roots.sys / "class/dmi/id/product_name", "Quarix Test Machine 3,1\n");
  // 2600000 kHz must win over the 800 MHz that cpuinfo shows, giving "2.6 GHz".
  write(roots.sys / "devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "2600000\n");
  // The double blank in the model name must shrink to one, and the second processor's name must
  // not be used.
  write(roots.proc / "cpuinfo",
        "processor\t: 0\nmodel name\t: Intel(R)  Core(TM) i7-4870HQ CPU @ 2.50GHz\ncpu MHz\t\t: 800.000\n\n"
        "processor\t: 1\nmodel name\t: Another CPU\n");
  write(roots.proc / "meminfo", "MemTotal:       16300000 kB\n");
  write(roots.sys / "firmware/dmi/entries/17-0/raw", memoryDevice(8192, 0x1A, 2400, "ChannelA-DIMM0"));
  // Size 0 marks an empty slot, so this module must be missing from the memory report.
  write(roots.sys / "firmware/dmi/entries/17-1/raw", memoryDevice(0, 0x02, 0, "ChannelA-DIMM1"));
  // 0x7FFF sends the parser to the extended size of 8192 MiB. Together with the first module's
  // 8192 MiB that makes the 16 GB expected below.
  write(roots.sys / "firmware/dmi/entries/17-10/raw",
        memoryDevice(0x7FFF, 0x1A, 2400, "ChannelB-DIMM0", 8192));

  // The extra parentheses keep the commas inside the braces from being taken as separate macro
  // arguments.
  EXPECT_EQ(firstItem(platform::kSPHardwareDataType),
            (Dictionary{{"_name", "hardware_overview"},
                        {"machine_model", "Quarix Test Machine 3,1"},
                        {"current_processor_speed", "2.6 GHz"},
                        {"cpu_type", "Intel(R) Core(TM) i7-4870HQ CPU @ 2.50GHz"},
                        {"physical_memory", "16 GB"},
                        {"serial_number", "C02XK1ABJG5H"}}));
  const Dictionary slots = firstItem(platform::kSPMemoryDataType);
  ASSERT_TRUE(slots.find("_items"));
  EXPECT_EQ(*slots.find("_items"), Value(Array{Dictionary{{"_name", "ChannelA-DIMM0"},
                                                          {"dimm_size", "8 GB"},
                                                          {"dimm_speed", "2400 MHz"},
                                                          {"dimm_type", "DDR4"}},
                                               Dictionary{{"_name", "ChannelB-DIMM0"},
                                                          {"dimm_size", "8 GB"},
                                                          {"dimm_speed", "2400 MHz"},
                                                          {"dimm_type", "DDR4"}}}));
}

TEST_F(ProbeTree, WithoutFirmwareTablesTheKernelsFiguresAreUsedAndMemoryHasNoReport) {
  // A text that firmware leaves unfilled, so the board's name has to take its place.
  write(roots.sys / "class/dmi/id/product_name", "To Be Filled By O.E.M.\n");
  write(roots.sys / "class/dmi/id/board_name", "X570 AORUS\n");
  // No cpufreq file exists in this tree, so the speed comes from here: 2596.122 MHz rounds to "2.6
  // GHz".
  write(roots.proc / "cpuinfo", "processor\t: 0\nmodel name\t: AMD EPYC\ncpu MHz\t\t: 2596.122\n");
  // 16300000 kB are about 15.5 GiB, which is reported as the 16 GB the machine would have
  // installed.
  write(roots.proc / "meminfo", "MemTotal:       16300000 kB\nMemFree: 1 kB\n");

  const Dictionary item = firstItem(platform::kSPHardwareDataType);
  EXPECT_EQ(item.find("machine_model")->stringValue(), "X570 AORUS");
  EXPECT_EQ(item.find("current_processor_speed")->stringValue(), "2.6 GHz");
  EXPECT_EQ(item.find("physical_memory")->stringValue(), "16 GB");
  std::string error;
  // With no DMI entries there are no modules, and the question fails with a reason instead of
  // giving an empty list.
  EXPECT_FALSE(profiler().report(platform::kSPMemoryDataType, &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(ProbeTree, DrivesByControllerWithTheirMountedVolumes) {
  disk("pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", "sda", "Samsung SSD 860", true,
       {{"sda1", "8:1"}, {"sda2", "8:2"}});
  // Another ATA port but the same PCI device as sda, so both disks must come under one controller.
  disk("pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0", "sdb", "", false, {});
  // This disk lies behind the bridge 0000:00:1d.0. Its controller is the last PCI address on the
  // path, 0000:3d:00.0.
  disk("pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", "nvme0n1", "QX NVMe", true, {});
  // The device number ties the whole disk to its mountinfo line, as disk() writes such numbers
  // only for partitions.
  write(roots.sys / "devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/block/nvme0n1/dev", "259:0\n");
  // A loop device has no PCI device above it and must add no controller; just two are expected.
  fs::create_directories(roots.sys / "devices/virtual/block/loop0");
  link("../devices/virtual/block/loop0", roots.sys / "block/loop0");
  // The third field, such as 8:1, is matched to the disks' numbers. \040 is the octal escape for a
  // blank, and the /proc line belongs to no disk.
  write(roots.proc / "self/mountinfo",
        "26 32 0:24 / /proc rw,relatime - proc proc rw\n"
        "40 2 8:1 / " +
            std::string(dir.path()) +
            "/mnt/data\\040volume rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
            "41 2 259:0 / " +
            std::string(dir.path()) + " rw - ext4 /dev/nvme0n1 rw\n");
  // The link's name is the UUID and its target names the partition. No sda1 is made under dev, so
  // the link dangles, and the UUID must be found all the same.
  link("../../sda1", roots.dev / "disk/by-uuid/1234-ABCD");

  std::string error;
  auto report = profiler().report(platform::kSPSerialATADataType, &error);
  ASSERT_TRUE(report) << error;
  // Refers into `report`, which therefore has to live until the last check.
  const Array& controllers = report->arrayValue().at(0).find("_items")->arrayValue();
  ASSERT_EQ(controllers.size(), 2u);
  EXPECT_EQ(controllers[0].find("_name")->stringValue(), "0000:00:1f.2");
  EXPECT_EQ(controllers[1].find("_name")->stringValue(), "0000:3d:00.0");

  struct statvfs stats {};
  // Confirms that the mount point can be asked for its free space at all, before the volume's
  // "free_space" is expected.
  ASSERT_EQ(::statvfs(mountPoint.c_str(), &stats), 0);
  const Array& drives = controllers[0].find("_items")->arrayValue();
  ASSERT_EQ(drives.size(), 2u);
  const Dictionary& sda = drives[0].dictionaryValue();
  EXPECT_EQ(sda.find("_name")->stringValue(), "Samsung SSD 860");
  EXPECT_EQ(sda.find("spsata_rotational_rate")->stringValue(), "Solid State");
  const Array& volumes = sda.find("volumes")->arrayValue();
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0].find("volume_uuid")->stringValue(), "1234-ABCD");
  EXPECT_EQ(volumes[0].find("size")->stringValue(), "500.11 GB");
  EXPECT_EQ(volumes[0].find("mount_point")->stringValue(), mountPoint.string());
  EXPECT_TRUE(volumes[0].find("free_space"));
  // Not mounted: no free space, no UUID.
  EXPECT_FALSE(volumes[1].find("free_space"));
  EXPECT_FALSE(volumes[1].find("volume_uuid"));
  // No model: the kernel's name; spinning: no rate.
  EXPECT_EQ(drives[1].find("_name")->stringValue(), "sdb");
  EXPECT_FALSE(drives[1].find("spsata_rotational_rate"));
  // A file system on the whole disk is its one volume.
  const Dictionary& nvme = controllers[1].find("_items")->arrayValue()[0].dictionaryValue();
  ASSERT_EQ(nvme.find("volumes")->arrayValue().size(), 1u);
  EXPECT_EQ(nvme.find("volumes")->arrayValue()[0].find("bsd_name")->stringValue(), "nvme0n1");
}

TEST_F(ProbeTree, DisplaysOfEachCardFromItsConnectedConnectors) {
  const fs::path drm = roots.sys / "class/drm";
  fs::create_directories(drm / "card0/device");
  fs::create_directories(roots.sys / "bus/pci/drivers/i915");
  // The driver is known by the last part of the link's target, here "i915".
  fs::create_directory_symlink(roots.sys / "bus/pci/drivers/i915", drm / "card0/device/driver");
  write(drm / "card0-HDMI-A-1/status", "connected\n");
  write(drm / "card0-HDMI-A-1/modes", "1920x1080\n1280x720\n");
  write(drm / "card0-HDMI-A-1/edid", edidNamed("QX Monitor"));
  // Not connected, so DP-1 must not appear among the displays.
  write(drm / "card0-DP-1/status", "disconnected\n");
  write(drm / "card0-eDP-1/status", "connected\n");
  write(drm / "card0-eDP-1/modes", "2880x1800\n");
  // 16 bytes are fewer than the 128 of a base block, so the display falls back to its connector's
  // name, "eDP-1".
  write(drm / "card0-eDP-1/edid", std::string(16, 'x'));
  // card1 has no driver link and its connector neither modes nor EDID, so both go by their folder
  // names and no resolution is given.
  fs::create_directories(drm / "card1");
  write(drm / "card1-HDMI-A-2/status", "connected\n");
  // Not a card, so it must add no device.
  fs::create_directories(drm / "renderD128");

  std::string error;
  auto report = profiler().report(platform::kSPDisplaysDataType, &error);
  ASSERT_TRUE(report) << error;
  const Array& cards = report->arrayValue().at(0).find("_items")->arrayValue();
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(
      cards[0],
      Value(Dictionary{{"_name", "i915"},
                       {"spdisplays_ndrvs",
                        Array{Dictionary{{"_name", "QX Monitor"}, {"_spdisplays_resolution", "1920 x 1080"}},
                              Dictionary{{"_name", "eDP-1"}, {"_spdisplays_resolution", "2880 x 1800"}}}}}));
  EXPECT_EQ(cards[1], Value(Dictionary{{"_name", "card1"},
                                       {"spdisplays_ndrvs", Array{Dictionary{{"_name", "HDMI-A-2"}}}}}));
}

TEST_F(ProbeTree, ThereIsNoFirewallReport) {
  std::string error;
  // profiler() passes no rule set source, so report() fails before it reads anything.
  EXPECT_FALSE(profiler().report(platform::kSPFirewallDataType, &error));
  EXPECT_NE(error.find("firewall"), std::string::npos);
  // A type that matches none of the known ones falls through to the last return of report().
  EXPECT_FALSE(profiler().report("SPNoSuchDataType", &error));
}

TEST(ProbeText, SizesAndSpeedsInThePlatformsForm) {
  struct Row {
    std::uint64_t bytes;
    const char* text;
  };
  // Byte counts step by 1000 and drop trailing zeros. 999999 must round up into the next unit, "1
  // MB", and not show as "1000 KB".
  for (const Row& row :
       {Row{0, "0 bytes"}, Row{999, "999 bytes"}, Row{1000, "1 KB"}, Row{1500, "1.5 KB"}, Row{999999, "1 MB"},
        Row{209700000, "209.7 MB"}, Row{500107862016, "500.11 GB"}, Row{2000000000000, "2 TB"}}) {
    EXPECT_EQ(platform::probe::byteCountText(row.bytes), row.text) << row.bytes;
  }
  EXPECT_EQ(platform::probe::memorySizeText(512ull << 20), "512 MB");
  // 16 GiB less 700 MiB is about 15.3 GiB. Memory sizes round to what is likely installed, so this
  // reads "16 GB".
  EXPECT_EQ(platform::probe::memorySizeText((16ull << 30) - (700ull << 20)), "16 GB");
  EXPECT_EQ(platform::probe::frequencyText(800), "800 MHz");
  // From 1000 MHz on the text changes to GHz, keeping only the decimals it needs.
  EXPECT_EQ(platform::probe::frequencyText(2660), "2.66 GHz");
  EXPECT_EQ(platform::probe::frequencyText(3000), "3 GHz");
}

TEST(ProbeText, DamagedFirmwareRecordsAndEdidsReadAsNothing) {
  const std::string good = memoryDevice(4096, 0x18, 1600, "DIMM0");
  auto bytes = [](const std::string& s) {
    return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  // The intact record must parse first, so that each refusal below is due to its one change.
  ASSERT_TRUE(platform::probe::parseMemoryDevice(bytes(good)));
  EXPECT_EQ(platform::probe::parseMemoryDevice(bytes(good))->type, "DDR3");
  // Ten bytes are fewer than the 0x15 that the parser requires.
  EXPECT_FALSE(platform::probe::parseMemoryDevice(bytes(good.substr(0, 10))));
  std::string otherType = good;
  otherType[0] = 16;
  EXPECT_FALSE(platform::probe::parseMemoryDevice(bytes(otherType)));
  std::string tooLong = good;
  // Claims 240 bytes of formatted part in a record of 41, which must be refused before any field
  // is read.
  tooLong[1] = static_cast<char>(0xF0);
  EXPECT_FALSE(platform::probe::parseMemoryDevice(bytes(tooLong)));
  // A locator without its strings is left empty.
  std::string noStrings = good.substr(0, 0x22);
  // The record still names string 1, but none follow, and the rest of it parses as usual.
  EXPECT_EQ(platform::probe::parseMemoryDevice(bytes(noStrings))->locator, "");

  EXPECT_EQ(platform::probe::edidMonitorName(bytes(edidNamed("QX Monitor"))), "QX Monitor");
  // Fails at the second header byte, which has to be 0xFF.
  EXPECT_EQ(platform::probe::edidMonitorName(bytes(std::string(128, '\0'))), "");
  // Only the escape byte is dropped; the characters after it are printable and stay.
  std::string controlCharacters = edidNamed("A\x1b[2JB");
  EXPECT_EQ(platform::probe::edidMonitorName(bytes(controlCharacters)), "A[2JB");
}

}  // namespace
