// The vendor road of the update cycle, with the vendor downloader replaced
// by a fake that answers as the test says.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/core/SystemPath.h"
#include "testing/testkit/SandboxRoot.h"
#include "updated/cycle/RefreshCycle.h"

namespace {

namespace fs = std::filesystem;
namespace fp = frprotocol;
using namespace refresh;
using namespace refresh::cycle;

// Plays the worker: it keeps a copy of each record the cycle reports, and can answer one chosen
// state with a stop.
class RecordingContext : public WorkerContext {
 public:
  bool update(const fp::FRStatusRecord* status) override {
    if (status == nullptr) return false;
    records.push_back(*status);
    // True is the stop answer. The default of -1 fails the first half of the condition, so a test
    // that sets no state never stops the road.
    return abortAt >= 0 && status->state == abortAt;
  }
  bool stopRequested() const override { return false; }
  std::vector<std::pair<std::int32_t, std::int32_t>> states() const {
    std::vector<std::pair<std::int32_t, std::int32_t>> seen;
    // Repeats in a row collapse into one entry, so reports of 4, 19, 19, 5 read as 4, 19, 5. The
    // second number is 0 for a state without a cause, which keeps other information from being
    // taken for one.
    for (const auto& r : records) {
      const auto state = std::make_pair(r.state, fp::frHasCause(r.state) ? r.information.updateError : 0);
      if (seen.empty() || seen.back() != state) seen.push_back(state);
    }
    return seen;
  }
  std::vector<fp::FRStatusRecord> records;
  std::int32_t abortAt = -1;
};

struct FakeVendor : VendorDownloader {
  // Reads its answers through the owner at the moment of the call, so a test can change result and
  // newer between runs.
  struct Download : VendorDownload {
    FakeVendor& owner;
    explicit Download(FakeVendor& o) : owner(o) {}
    int startUpdate(std::uint8_t&, bool) override {
      // Leaves the CID folder behind whatever the result is. It stays empty, so an installation
      // from it finds nothing to verify.
      fs::create_directories(platform::systemPath("/Library/Caches/com.quarix.qau/warehouse/CID"));
      return owner.result;
    }
    std::string stringFromResult(int result) override { return "result " + std::to_string(result); }
    bool requiresUpdate() override { return owner.newer; }
  };
  std::unique_ptr<VendorDownload> make(const platform::Dictionary& configuration, fp::FRStatusRecord&,
                                       WorkerContext&) override {
    // Lets a test prove that a road ended before it needed a downloader at all.
    ++makes;
    lastConfiguration = configuration;
    return std::make_unique<Download>(*this);
  }
  int result = 0;
  bool newer = false;
  int makes = 0;
  platform::Dictionary lastConfiguration;
};

class VendorRoadTest : public ::testing::Test {
 protected:
  VendorRoadTest() {
    auto fake = std::make_unique<FakeVendor>();
    // Must be taken before the move below, which leaves fake null. The object itself goes to the
    // cycle, so this pointer only borrows it.
    vendor_ = fake.get();
    RefreshCycle::Parts parts;
    parts.product.guids = {"{1A1B1C1D-2222-4333-8444-555555555555}"};
    parts.product.package = "QuarixSetup.app";
    parts.product.cid = "CID";
    parts.product.catalog = "qau.cid";
    parts.vendor = std::move(fake);
    // Reads now_ at each call, so a test moves the cycle's time by changing the member.
    parts.clock = [this] { return now_; };
    cycle_ = std::make_unique<RefreshCycle>(std::move(parts));
    job_.preferences.primary = {kServerVendor, "", "user", "secret"};
    job_.preferences.primaryProxy.mode = kProxyNone;
  }
  std::vector<std::pair<std::int32_t, std::int32_t>> run(int mode) {
    // Each run gets a fresh context and so returns only its own states. The cycle is kept, and
    // with it what it remembers of earlier attempts.
    context_ = RecordingContext{};
    context_.abortAt = abortAt_;
    job_.mode = mode;
    cycle_->perform(job_, context_);
    return context_.states();
  }
  using States = std::vector<std::pair<std::int32_t, std::int32_t>>;

  testkit::SandboxRoot root_;
  FakeVendor* vendor_ = nullptr;
  std::unique_ptr<RefreshCycle> cycle_;
  UpdateJob job_;
  RecordingContext context_;
  std::time_t now_ = 1'800'000'000;
  std::int32_t abortAt_ = -1;
};

TEST_F(VendorRoadTest, DownloadResultsBecomeTheirStates) {
  struct Row {
    const char* name;
    int result;
    bool newer;
    States states;
  };
  const Row rows[] = {
      {"up to date", 0, false, {{4, 0}, {19, 0}, {5, 0}, {0, 0}}},
      {"local repository newer", kVendorNewerLocally, false, {{4, 0}, {19, 0}, {8, 1}}},
      {"download failed", 3, false, {{4, 0}, {19, 0}, {6, 8}}},
      // Nothing to verify in the download folder: the installation fails.
      {"something new that does not verify", 0, true, {{4, 0}, {19, 0}, {5, 0}, {8, 1}}},
  };
  // The rows share one cycle and an unmoved clock. That works because mode 0 is not held back by
  // the hour's limit, as the scheduled mode 1 would be after the first row.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    vendor_->result = row.result;
    vendor_->newer = row.newer;
    EXPECT_EQ(run(0), row.states);
  }
  // The product was given with braces around its GUID; the downloader gets it without them.
  EXPECT_EQ(vendor_->lastConfiguration.find("productIDs")->stringValue(), "1A1B1C1D-2222-4333-8444-555555555555");
  EXPECT_EQ(vendor_->lastConfiguration.find("credentials")->find("username")->stringValue(), "user");
}

TEST_F(VendorRoadTest, ACancelWhenTheDownloadIsCompleteEndsTheRoadBeforeInstalling) {
  vendor_->newer = true;
  abortAt_ = fp::kFRStateInstalling;
  // The stop is the answer to the report of state 5, so neither the failure 8 nor the end state 0
  // follows, although something newer was found.
  EXPECT_EQ(run(0), (States{{4, 0}, {19, 0}, {5, 0}}));
  EXPECT_TRUE(fs::exists(platform::systemPath("/Library/Caches/com.quarix.qau/warehouse/CID")))
      << "the download was not moved into the download folder";
}

TEST_F(VendorRoadTest, AScheduledUpdateWithinTheHourEndsAtOnceAndAManualOneRuns) {
  EXPECT_EQ(run(1), (States{{4, 0}, {19, 0}, {5, 0}, {0, 0}}));
  now_ += 1800;
  // 1800 seconds is half the hour, so the scheduled run goes from 4 straight to 1, and the count
  // of one downloader below shows that nothing was fetched.
  EXPECT_EQ(run(1), (States{{4, 0}, {1, 0}}));
  EXPECT_EQ(vendor_->makes, 1);
  EXPECT_EQ(run(0), (States{{4, 0}, {19, 0}, {5, 0}, {0, 0}}));
  // After a failed attempt the limited one reports a cancel.
  vendor_->result = 3;
  // A full 3600 seconds after the manual run the scheduled one is let through and fails with
  // result 3. The next comes 60 seconds later, is limited again and ends in 12 instead of 1.
  now_ += 3600;
  run(1);
  now_ += 60;
  EXPECT_EQ(run(1), (States{{4, 0}, {12, 0}}));
}

TEST_F(VendorRoadTest, AMissingPasswordFailsAndTheSecondaryServerIsTried) {
  job_.preferences.primary.password.clear();
  job_.preferences.secondaryServer = true;
  job_.preferences.secondary = {kServerHttp, "http://127.0.0.1:1/", "", ""};
  job_.preferences.secondaryProxy.mode = kProxyNone;
  const States states = run(0);
  ASSERT_FALSE(context_.records.empty());
  // The first 6 has cause 6, for the missing password. The second cause depends on how the
  // connection to port 1 fails, so it is taken from the record itself.
  EXPECT_EQ(states, (States{{4, 0}, {6, 6}, {4, 0}, {6, context_.records.back().information.downloadError}}));
  EXPECT_EQ(context_.records.front().server.type, 2);
  EXPECT_EQ(context_.records.back().server.type, 3);
  // The password is checked before a downloader is made, and the HTTP server does not use this
  // one.
  EXPECT_EQ(vendor_->makes, 0);
}

}  // namespace
