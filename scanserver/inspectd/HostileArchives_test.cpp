// Hostile archives and the standard test file through the whole scan daemon:
// the scanner service's folder client and on-access protection (the kernel
// extension's simulator), with archive scanning on. The archives are made
// here, small; the daemon must answer each, stay up and stay small.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "scanserver/engine/EngineSettings.h"
#include "scanserver/inspectd/ScanDaemonTestSupport.h"
#include "testing/enginefixture/ArchiveMaker.h"
#include "testing/scanclient/FolderScan.h"

namespace {

namespace fs = std::filesystem;
using enginefixture::SparseTarMember;
using enginefixture::TarSparse;
using inspectdtest::ScanDaemonTest;

constexpr uint64_t kGiB = 1ull << 30;
const std::string kMarker(enginefixture::kThreatMarker);
const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
constexpr const char* kLimits = "error: 6 limits exceeded";

std::string nestedZips(int levels) {
  std::string zip = enginefixture::makeZip({{"m", kMarker}});
  for (int i = 0; i < levels; ++i) zip = enginefixture::makeZip({{"level.zip", zip}});
  return zip;
}

struct Hostile {
  const char* name;
  std::string bytes;
  std::string service;  // "clean", "threat: <name>" or "error: <result> <text>"
  const char* onAccess;
};

std::vector<Hostile> hostileFiles() {
  const SparseTarMember sparse{"disk.img", 10 * kGiB, {{0, "boot"}, {5 * kGiB, kMarker}, {10 * kGiB, ""}}};
  std::string badSum = enginefixture::makeTar({{"a", "clean"}, {"b", kMarker}});
  badSum[512 + 512 + 3] ^= 0x20;
  // Like a folder of manual pages: many small compressed files, no bomb.
  std::vector<enginefixture::TarMember> pages;
  for (int i = 0; i < 10050; ++i)
    pages.push_back({"man1/page" + std::to_string(i) + ".1.gz", enginefixture::gzip(".TH PAGE 1\n")});
  std::string eicarChanged = kEicar;
  eicarChanged[30] = 'e';
  const std::string threat = "threat: " + std::string(enginefixture::kThreatName);
  return {
      {"sparse-old.tar", enginefixture::makeSparseTar(sparse, TarSparse::kOldGnu), threat, "denied"},
      {"sparse-1.0.tar", enginefixture::makeSparseTar(sparse, TarSparse::kPax10), threat, "denied"},
      {"bad-checksum.tar", badSum, threat, "denied"},
      {"8gib-size.tar", enginefixture::makeTarStatingSize("m", kMarker, 8 * kGiB), threat, "denied"},
      {"nested.zip", nestedZips(50), kLimits, "allowed"},
      {"pages.tar.gz", enginefixture::gzip(enginefixture::makeTar(pages)), "clean", "allowed"},
      {"eicar.com", kEicar + "\r\n", "threat: EICAR-Test-File", "denied"},
      {"eicar.zip", enginefixture::makeZip({{"eicar.com", kEicar}}), "threat: EICAR-Test-File", "denied"},
      {"eicar.tar.gz", enginefixture::gzip(enginefixture::makeTar({{"eicar.com", kEicar}})),
       "threat: EICAR-Test-File", "denied"},
      {"eicar-changed.com", eicarChanged, "clean", "allowed"},
  };
}

// The folder client's line without the path: "threat: <name>", "clean", ...
std::string serviceAnswer(const scanclient::FolderScan& scan, const fs::path& path) {
  std::string line = scan.lineFor(path);
  const size_t at = line.find(" " + path.string());
  if (at != std::string::npos) line.erase(at, path.string().size() + 1);
  return line;
}

// The peak memory (kB) of a process.
long peakKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

class HostileArchivesTest : public ScanDaemonTest {
 protected:
  void SetUp() override {
    installEngine();
    startServices();
    setBool("InArchives", true);
  }
};

TEST_F(HostileArchivesTest, EachIsJudgedByWhatItHoldsOnDemandAndOnAccess) {
  startScanDaemon();
  const auto files = hostileFiles();
  std::vector<fs::path> paths;
  for (const Hostile& h : files) paths.push_back(write(h.name, h.bytes));

  const auto scan = scanclient::scanFolder(documents, 240);
  ASSERT_TRUE(scan.answered);
  for (size_t i = 0; i < files.size(); ++i)
    EXPECT_EQ(serviceAnswer(scan, paths[i]), files[i].service) << files[i].name;
  for (size_t i = 0; i < files.size(); ++i)
    EXPECT_EQ(answerTo(request(paths[i])), files[i].onAccess) << files[i].name;
  // A limit reached is allowed on access, and said.
  EXPECT_TRUE(waitForLine("oas", "limits exceeded")) << dump();
  EXPECT_TRUE(waitForLine("scan", "limits exceeded (depth) for")) << dump();

  // The daemon (the guard became it) expanded nothing whole: a 10 GiB member
  // costs no more than a small one.
  const long peak = peakKilobytes(scanDaemon->pid());
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 1024 * 1024) << "kB";
  ASSERT_TRUE(stopScanDaemon());
  EXPECT_TRUE(violations().empty());
}

TEST_F(HostileArchivesTest, WithTheInstallSettingALimitReachedIsAThreat) {
  inspectdtest::writeInstallSettings(
      std::string(scanserver::kEngineSettingsGroup),
      platform::Dictionary{
          {std::string(scanserver::kEngineLibraryKey), std::string(scanserver::kDefaultEngineLibrary)},
          {std::string(scanserver::kLimitsExceededIsThreatKey), "1"}});
  startScanDaemon();
  const auto nested = write("nested.zip", nestedZips(50));
  const auto scan = scanclient::scanFolder(documents);
  ASSERT_TRUE(scan.answered);
  EXPECT_EQ(serviceAnswer(scan, nested), "threat: Quarix-Limits-Exceeded.depth");
  EXPECT_EQ(answerTo(request(nested)), "denied");
  ASSERT_TRUE(stopScanDaemon());
}

}  // namespace
