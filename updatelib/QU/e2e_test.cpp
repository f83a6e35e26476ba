// A whole update as a new user runs one: the driver, a process of its own,
// makes the update daemon's calls against the HTTP stand-in and installs
// into a folder.

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/standin/StandInProcess.h"
#include "updatelib/QU/session_test_support.h"

namespace {

using namespace qutest;

// Builds a catalogue with the single product QAV in a single version whose major number is fixed
// at 2, so release(1, ...) is labelled "2.1" and release(2, ...) "2.2". The published text becomes
// lastModified, the value that later makes a republished catalogue count as older.
wb::Catalogue release(int minor, const std::string& published, std::vector<wb::File> files) {
  wb::Version version;
  version.major = 2;
  version.minor = minor;
  version.label = "2." + std::to_string(minor);
  wb::Contents contents;
  contents.files = std::move(files);
  version.package.contents = {contents};
  wb::Catalogue catalogue;
  catalogue.products = {{"QAV", {version}}};
  catalogue.lastModified = published;
  catalogue.dictionaries = {"<Dictionary><Lang>en</Lang></Dictionary>"};
  return catalogue;
}

// The second list differs from the first in one changed content, engine.bin, and one missing name,
// old.txt. The payload count of 1 further down rests on readme.txt staying the same in both.
const std::vector<wb::File> kFirst = {{"readme.txt", "read me"}, {"engine.bin", "engine 1"}, {"old.txt", "dropped"}};
const std::vector<wb::File> kSecond = {{"readme.txt", "read me"}, {"engine.bin", "engine 2"}};
// Must be kept in step with kFirst: this is what the install folder has to hold once that list is
// distributed.
const std::map<std::string, std::string> kFirstTree = {
    {"readme.txt", "read me"}, {"engine.bin", "engine 1"}, {"old.txt", "dropped"}};
const std::map<std::string, std::string> kSecondTree = {{"readme.txt", "read me"}, {"engine.bin", "engine 2"}};

class RoadTest : public ::testing::Test {
 public:
  // Both folders demand the same basic credentials, which is why the request log shows a 401
  // before each 200. Customer file 1 sends the driver on to /shop1/.
  RoadTest() {
    service_.serve({"--auth", "/vendor1/*", "basic", kUser, kPassword, "--auth", "/shop1/*", "basic", kUser,
                    kPassword});
    service_.customerFile(1, {service_.url("/shop1/")});
  }
  void publish(const wb::Catalogue& catalogue) {
    wb::WarehouseBuilder(service_.http().folder() / "shop1").build(catalogue);
  }
  // The driver takes these by position. An empty pause is still passed, as the seventh argument,
  // so that the install folder stays the eighth.
  std::vector<std::string> arguments(const std::string& pause = "") const {
    return {service_.url("/vendor1/"), kUser, kPassword, service_.certificatesPath().string(),
            service_.repository().string(), "qdds.local", pause, installed().string()};
  }
  // One whole run: its lines up to "done".
  std::vector<std::string> update() {
    // EXPECT lets a run without "done" fail the test and still return its lines, so the caller's
    // own checks report too.
    testkit::StandInProcess driver(QUARIX_SYNC_DRIVER_PATH, arguments());
    EXPECT_TRUE(driver.waitFor("done"));
    return driver.lines();
  }
  // A run killed where it prints "paused <pause>...".
  void killedAt(const std::string& pause) {
    testkit::StandInProcess driver(QUARIX_SYNC_DRIVER_PATH, arguments(pause));
    // Reads on until the pause line appears; if the lines run out first, the ASSERT fails and
    // leaves this helper, though not the calling test.
    for (bool seen = false; !seen;) {
      const auto line = driver.nextLine();
      ASSERT_TRUE(line) << "never paused at " << pause;
      // rfind from position 0 matches at the start of the line only, and whatever follows the
      // pause text is ignored.
      seen = line->rfind("paused " + pause, 0) == 0;
    }
    // Waiting for the exit keeps the next run from sharing the repository with a process that is
    // still dying.
    driver.kill();
    driver.waitForExit();
  }
  fs::path installed() const { return service_.repository().parent_path() / "installed"; }
  std::vector<std::string> payloadsAsked() {
    std::vector<std::string> asked;
    // requests() answers what came in since its last call, so this also empties the log. Only
    // payloads answered with 200 count; the 401 challenges do not.
    for (const auto& request : service_.requests())
      if (request.rfind("/shop1/", 0) == 0 && request.find(".dat 200") != std::string::npos) asked.push_back(request);
    return asked;
  }

  vendor_service service_;
};

// Compares whole lines, so "distribution QAV 1" would not be found in "distribution QAV 13".
bool said(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The blocks share one repository and install folder, and each starts from the state the one
// before it left, so their order matters.
TEST_F(RoadTest, UpdatesAsTheDaemonDoes) {
  publish(release(1, kOld, kFirst));
  {
    SCOPED_TRACE("first update into an empty tree");
    const auto lines = update();
    EXPECT_TRUE(said(lines, "synchronise 0"));
    EXPECT_TRUE(said(lines, "distribute 0"));
    EXPECT_TRUE(said(lines, "distribution QAV 0"));
    EXPECT_EQ(brambletest::tree_of(installed()), kFirstTree);
  }
  {
    SCOPED_TRACE("again with nothing changed");
    // Throws away the first update's requests so that the comparison below sees the second run
    // alone.
    service_.requests();
    const auto lines = update();
    EXPECT_TRUE(said(lines, "distribute 0"));
    // With nothing to change the product's own status is 13, while the distribute call as a whole
    // still answers 0.
    EXPECT_TRUE(said(lines, "distribution QAV 13"));
    const std::vector<std::string> once = {service_.customerFileTarget(1) + " 401",
                                           service_.customerFileTarget(1) + " 200",
                                           "/shop1/catalogue/main.xml 401", "/shop1/catalogue/main.xml 200"};
    // A run fetches the customer file and main.xml twice over: four log lines, repeated, make
    // eight, with no payload among them.
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(service_.requests(), twice);
  }
  {
    SCOPED_TRACE("a version changing one file and dropping another");
    publish(release(2, kNew, kSecond));
    service_.requests();
    const auto lines = update();
    EXPECT_TRUE(said(lines, "distribution QAV 0"));
    const auto payloads = payloadsAsked();
    // Only engine.bin has new content, so one .dat file is fetched although the version lists two
    // files.
    EXPECT_EQ(payloads.size(), 1u) << ::testing::PrintToString(payloads);
    EXPECT_EQ(brambletest::tree_of(installed()), kSecondTree);
  }
  {
    SCOPED_TRACE("an older signed catalogue replayed");
    // Carries the kOld time again after the kNew catalogue was taken, so synchronise answers 10
    // and the installed 2.2 tree has to stay.
    publish(release(1, kOld, kFirst));
    const auto lines = update();
    EXPECT_TRUE(said(lines, "synchronise 10"));
    EXPECT_EQ(brambletest::tree_of(installed()), kSecondTree);
  }
  {
    SCOPED_TRACE("an unsigned customer file after a signed one");
    // The false leaves the customer file unsigned. The run then reports 5 at the read step, and
    // the installed tree must not change.
    service_.customerFile(1, {service_.url("/shop1/")}, false);
    const auto lines = update();
    EXPECT_TRUE(said(lines, "read 5"));
    EXPECT_EQ(brambletest::tree_of(installed()), kSecondTree);
  }
}

// The first kill hits an install into an empty folder, the second an update over an existing tree.
// Whatever the killed driver left in the repository or the folder, the next whole run has to end
// with the exact tree of its release.
TEST_F(RoadTest, KilledDuringTheCopyAndTheDecodeThenRunAgain) {
  publish(release(1, kOld, kFirst));
  killedAt("File sync start: ");
  const auto first = update();
  EXPECT_TRUE(said(first, "distribution QAV 0"));
  EXPECT_EQ(brambletest::tree_of(installed()), kFirstTree);
  publish(release(2, kNew, kSecond));
  killedAt("Distribute file: ");
  const auto lines = update();
  EXPECT_TRUE(said(lines, "distribution QAV 0"));
  EXPECT_EQ(brambletest::tree_of(installed()), kSecondTree);
}

}  // namespace
