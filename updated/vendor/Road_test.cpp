// The whole vendor road: the downloader, the bridge and the real update
// engine against the HTTP stand-in (a process of its own) serving a signed
// customer file and a generated warehouse behind Basic authentication.

#include <gtest/gtest.h>

#include <thread>

#include "platform/core/SystemPath.h"
#include "testing/logcapture/LogCapture.h"
#include "testing/testkit/Eventually.h"
#include "updated/vendor/QMEQULDownloader.h"
#include "updated/vendor/SoftwareUpdater.h"
#include "updated/vendor/VendorTestSupport.h"
#include "updatelib/QU/session_test_support.h"

namespace {

using namespace refresh::vendor;
using vendortest::HandOver;
namespace fp = frprotocol;
namespace wb = warehousebuilder;
namespace fs = std::filesystem;

// The library as the bridge calls it, with the sessions it opens and ends
// journalled: two may never be open at once.
class JournalledLibrary final : public FlatInterface {
 public:
  int sessions() const {
    platform::MutexLock lock(mutex_);
    return begun_;
  }
  // Once set this stays set, so a test can ask after all jobs have ended and still learn of a
  // short overlap.
  bool overlapped() const {
    platform::MutexLock lock(mutex_);
    return overlapped_;
  }

  QU_Result init() override { return real_.init(); }
  void deinit() override { real_.deinit(); }
  void* beginSession() override {
    {
      // The journal is written before the library is entered, so a begin made during another
      // session is noticed even if the library would hold it up. The lock is released first: held
      // across the call, it would itself keep sessions apart and hide what is being looked for.
      platform::MutexLock lock(mutex_);
      if (open_ > 0) overlapped_ = true;
      ++open_;
      ++begun_;
    }
    return real_.beginSession();
  }
  QU_Result endSession(void* session) override {
    // Counted as ended only once the library has returned, so a begin that comes while the old
    // session is still closing is an overlap too.
    const QU_Result result = real_.endSession(session);
    platform::MutexLock lock(mutex_);
    --open_;
    return result;
  }
  char* getErrorDetails(void* s) override { return real_.getErrorDetails(s); }
  QU_Result freeString(void* s, const char* t) override { return real_.freeString(s, t); }
  QU_Result setLoggingLevel(void* s, int l) override { return real_.setLoggingLevel(s, l); }
  const char* getLogEntry(void* s) override { return real_.getLogEntry(s); }
  QU_Result setCertificatePath(void* s, const char* d) override { return real_.setCertificatePath(s, d); }
  QU_Result setLocalRepository(void* s, const char* d) override { return real_.setLocalRepository(s, d); }
  QU_Result setLocalName(void* s, const char* n) override { return real_.setLocalName(s, n); }
  QU_Result setRemoteName(void* s, const char* n) override { return real_.setRemoteName(s, n); }
  QU_Result addUpdateSource(void* s, const char* l, const char* u, const char* p, const char* x, const char* xu,
                            const char* xp, void* settings) override {
    return real_.addUpdateSource(s, l, u, p, x, xu, xp, settings);
  }
  QU_Result addQuarixLocation(void* s, const char* l) override { return real_.addQuarixLocation(s, l); }
  QU_Result resetRedirect(void* s) override { return real_.resetRedirect(s); }
  QU_Result setProgressCallback(void* s, QU_ProgressCallback c, void* u) override {
    return real_.setProgressCallback(s, c, u);
  }
  QU_Result addCache(void* s, const char* d) override { return real_.addCache(s, d); }
  QU_Result readRemoteMetadata(void* s) override { return real_.readRemoteMetadata(s); }
  void* getProductRelease(void* s) override { return real_.getProductRelease(s); }
  QU_Result removeProduct(void* p) override { return real_.removeProduct(p); }
  char* queryProductMetadata(void* p, const char* k, int i) override { return real_.queryProductMetadata(p, k, i); }
  QU_Result addDistribution(void* p, const char* path, int f, const char* a, const char* b) override {
    return real_.addDistribution(p, path, f, a, b);
  }
  QU_Result synchronise(void* s) override { return real_.synchronise(s); }
  QU_Result distribute(void* s, int f) override { return real_.distribute(s, f); }
  QU_Result cancel(void* s) override { return real_.cancel(s); }

 private:
  // The real library does all the work; only the begin and end of sessions are observed on the
  // way.
  FlatInterface& real_ = libraryInterface();
  mutable platform::Mutex mutex_;
  int open_ QX_GUARDED_BY(mutex_) = 0;
  int begun_ QX_GUARDED_BY(mutex_) = 0;
  bool overlapped_ QX_GUARDED_BY(mutex_) = false;
};

// The first test reads the second entry back by its index after the distribution, so the order
// matters.
const std::vector<wb::File> kFiles = {{"manifest.dat", "signed manifest"},
                                      {"Contents/engine.bin", std::string(6000, 'e')},
                                      {"Contents/readme.txt", "read me"}};

// Keeps the server, the main loop and the journalled library for one test. Downloads run on worker
// threads and share that library, so sessions of different jobs are counted together.
class VendorRoadTest : public ::testing::Test {
 protected:
  VendorRoadTest() {
    // The customer file and the warehouse both ask for the same login, which the configuration
    // below supplies as credentials.
    service_.serve({"--auth", "/vendor1/*", "basic", qutest::kUser, qutest::kPassword, "--auth", "/shop1/*", "basic",
                    qutest::kUser, qutest::kPassword});
    // The customer file leads on to the warehouse: the configuration names only the /vendor1/
    // address, and /shop1/ is learned from this file.
    service_.customerFile(1, {service_.url("/shop1/")});
  }

  wb::BuiltCatalogue publish() {
    wb::Version version;
    version.major = 10;
    version.minor = 4;
    version.label = "10.4";
    // The tag and its base version have to agree with the release tag in the configuration and the
    // major version 10 above, or the product would not be the one asked for.
    version.attributes = "<Attribute name=\"ReleaseTags\"><ReleaseTag><BaseVersion>10</BaseVersion>"
                         "<Tag>RECOMMENDED</Tag></ReleaseTag></Attribute>";
    wb::Contents contents;
    contents.files = kFiles;
    version.package.contents = {contents};
    wb::Catalogue catalogue;
    // Two products share one version, while the configuration asks for QAV alone.
    catalogue.products = {{"Other", {version}}, {"QAV", {version}}};
    catalogue.dictionaries = {"<Dictionary><Lang>en</Lang></Dictionary>"};
    // Returns what was built, so that a test can find a payload by product and damage it on disk.
    // Each call builds the catalogue anew.
    return wb::WarehouseBuilder(service_.http().folder() / "shop1").build(catalogue);
  }

  platform::Dictionary configuration() const {
    // The local version 10.1 is older than the published 10.4. The cache and distribution folders
    // are the default ones, because the tests also use a SoftwareUpdater that is given no
    // configuration.
    return platform::Dictionary{
        {kConfigRepository, service_.url("/vendor1/")},
        {kConfigRepository2, service_.url("/vendor2/")},
        {kConfigRepositoryName, "qdds.live"},
        {kConfigLocalRepository, platform::systemPath("/Library/Caches/com.quarix.qau/warehouse")},
        {kConfigCacheDirectory, cacheFolder().string()},
        {kConfigDistributionDirectory, distributionFolder().string()},
        {kConfigCertificateDirectory, service_.certificatesPath().string()},
        {kConfigProductIDs, "QAV"},
        {kConfigLocalVersion, "10.1"},
        {kConfigReleaseTag, "RECOMMENDED"},
        {kConfigCredentials, platform::Dictionary{{kCredentialsUserName, qutest::kUser},
                                                  {kCredentialsPassword, qutest::kPassword}}},
    };
  }
  fs::path cacheFolder() const { return platform::systemPath(kDefaultCacheDirectory); }
  fs::path distributionFolder() const { return platform::systemPath(kDefaultDownloadDirectory); }

  // The worker writes into this object by reference, so it must stay in place until finish has
  // joined the thread. Destroying it with the thread still joinable would terminate the process.
  struct Job {
    HandOver handOver;
    fp::FRStatusRecord record{};
    int result = -1;
    bool abort = false;
    std::atomic<bool> done{false};
    std::thread worker;
  };
  // One download on a worker thread of its own; the main loop is this test's.
  void start(Job& job) {
    job.worker = std::thread([this, &job] {
      QMEQULDownloader downloader(configuration(), &job.record, job.handOver, loop_.ref());
      // Builds the real bridge, but over the journalled library. Without a maker the downloader
      // would use the plain library and no session would be counted.
      downloader.setBridgeMaker([this](const platform::Dictionary& c, std::shared_ptr<UpdaterWrapperDelegate> d) {
        return std::make_unique<UpdaterWrapper>(c, std::move(d), library_, loop_.ref());
      });
      job.result = downloader.startUpdateWithCancelState(&job.abort, false);
      job.done = true;
      // Gives the loop something to run, so that it looks at the finished flag without waiting for
      // its timeout.
      loop_.post([] {});
    });
  }
  void finish(Job& job) {
    // The bridge's delegate calls need this loop, so the job can only get to its end while it
    // runs. The join then makes the plain result fields readable.
    EXPECT_TRUE(loop_.runFor(std::chrono::seconds(120), [&] { return job.done.load(); }));
    job.worker.join();
  }
  void download(Job& job) {
    start(job);
    finish(job);
  }

  logcapture::SystemLog log_;
  qutest::vendor_service service_;
  platform::RunLoop loop_;
  JournalledLibrary library_;
};

TEST_F(VendorRoadTest, AFirstDownloadDistributesAndASecondFindsItUpToDate) {
  publish();
  Job first;
  download(first);
  ASSERT_EQ(first.result, 0) << ::testing::PrintToString(log_.texts());
  EXPECT_FALSE(first.abort);
  const auto states = first.handOver.states();
  // At least the report before the start and one for progress. How many progress calls follow
  // depends on the library, so only the first and last states are fixed.
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states.front(), fp::kFRStatePreparingVendorDownload);
  EXPECT_EQ(states.back(), fp::kFRStateVendorDownloading);
  EXPECT_EQ(first.record.state, fp::kFRStateVendorDownloading);
  const auto& counters = first.record.information.download;
  EXPECT_GT(counters.total, 0u);
  EXPECT_GE(counters.files, 1u);
  // Both counters go up together with each counted progress call, so they agree whatever the
  // number is.
  EXPECT_EQ(counters.files, counters.file);
  EXPECT_GT(counters.current, 0u);
  EXPECT_EQ(brambletest::read_file(distributionFolder() / "Contents/engine.bin"), kFiles[1].content);
  SoftwareUpdater comparison;
  // The new version has been distributed but is not in the cache yet, so the comparison has to
  // find a difference.
  EXPECT_TRUE(comparison.requiresUpdate());

  // The cycle moves the distribution into the cache's place.
  fs::remove_all(cacheFolder());
  // The old cache is removed first, because a folder cannot be renamed onto one that has contents.
  fs::rename(distributionFolder(), cacheFolder());
  Job second;
  download(second);
  // Having nothing new to fetch also ends with 0; it is the comparison below that shows the two
  // folders now agree.
  ASSERT_EQ(second.result, 0);
  EXPECT_FALSE(comparison.requiresUpdate());
  EXPECT_FALSE(library_.overlapped());
}

TEST_F(VendorRoadTest, ACancelDuringATransferEndsTheJobAndTheNextRunsOneSessionAfterIt) {
  publish();
  auto& server = service_.http().server();
  // Payload bodies are held back so that the transfer is still under way when the abort is
  // answered, and so that the session outlives its job.
  ASSERT_TRUE(server.command("stall-body /shop1/*.dat 600"));
  ASSERT_TRUE(server.command("trickle /shop1/*.dat 4000"));
  Job cancelled;
  // Lets the first report pass and aborts at the first progress, when the library is already at
  // work inside its session.
  cancelled.handOver.abortWhen = [](const fp::FRStatusRecord& record, size_t) {
    return record.state == fp::kFRStateVendorDownloading;
  };
  download(cancelled);
  EXPECT_EQ(cancelled.result, 1);
  EXPECT_TRUE(cancelled.abort);
  EXPECT_EQ(cancelled.record.state, fp::kFRStateCancelled);
  // The payload's body has not gone out: the transfer goes on after the job.
  EXPECT_FALSE(fs::exists(distributionFolder()));

  // The stand-in's log as far as the payload the cancelled session is still fetching.
  bool fetching = false;
  while (!fetching) {
    const auto request = server.nextRequest();
    ASSERT_TRUE(request) << "the payload was never asked for";
    // Only a payload request that was answered with 200 counts, so one turned away for want of a
    // login is passed over. Reading up to this point also uses up the first session's earlier
    // requests.
    fetching = request->status == 200 && request->target.rfind("/shop1/", 0) == 0 &&
               request->target.find(".dat") != std::string::npos;
  }

  Job next;
  start(next);
  // The first report is made on the worker itself, before any bridge exists, so it arrives without
  // the main loop running. It shows that the second job is really under way.
  ASSERT_TRUE(testkit::eventually([&] { return !next.handOver.records().empty(); }));
  // With the first transfer stalled, a quiet log means that the second job is waiting for the old
  // session to end.
  const auto early = server.nextRequest(std::chrono::milliseconds(500));
  // The message is evaluated only if the check fails, which is when there is a request to look
  // into.
  EXPECT_FALSE(early) << "a second session began during the first: " << early->target << " " << early->status;
  // Releases the stalled payload, so the first session can end and the second one can begin.
  ASSERT_TRUE(server.command("stall-body /shop1/*.dat 0"));
  finish(next);
  EXPECT_EQ(next.result, 0) << ::testing::PrintToString(log_.texts());
  EXPECT_FALSE(library_.overlapped());
  // One session for each job: the cancelled one was neither repeated nor shared.
  EXPECT_EQ(library_.sessions(), 2);
  int customerFiles = 0;
  // Ends at the first 200 milliseconds without a request. The first session's customer file was
  // already read past above, so one found here was fetched by the second.
  while (const auto request = server.nextRequest(std::chrono::milliseconds(200)))
    if (request->target == service_.customerFileTarget(1) && request->status == 200) ++customerFiles;
  EXPECT_GE(customerFiles, 1);  // the second session's own
}

TEST_F(VendorRoadTest, FailuresOfTheLibraryCarryItsDetails) {
  struct Row {
    const char* name;
    std::function<void(const wb::BuiltCatalogue&)> damage;
    const char* failure;
  };
  // The first row changes a payload after the catalogue has recorded its digest. The second puts a
  // plain file where the distribution folder has to go, so the download itself succeeds and the
  // distribution fails.
  const Row rows[] = {
      {"a payload of the wrong digest",
       [this](const wb::BuiltCatalogue& built) {
         wb::WarehouseBuilder(service_.http().folder() / "shop1")
             .edit(built.product("QAV").versions[0].payloadNames[0] + ".dat");
       },
       "[Updater.downloadUpdate]: Failed to synchronise. Error: "},
      {"a distribution that fails",
       [this](const wb::BuiltCatalogue&) {
         // The cleaning before each row may have removed the parent, and the stream does not
         // create folders.
         fs::create_directories(distributionFolder().parent_path());
         std::ofstream(distributionFolder()) << "in the way";
       },
       "[Updater.downloadUpdate]: Failed to distribute. Error: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears the local warehouse, so a good payload left by an earlier row cannot stand in for the
    // damaged one.
    fs::remove_all(platform::systemPath("/Library/Caches/com.quarix.qau"));
    row.damage(publish());
    Job job;
    download(job);
    // Both failures give the same code, so the log has to tell them apart.
    EXPECT_EQ(job.result, 12);
    std::string logged;
    // Takes what follows the expected opening as the library's detail. The log runs on across
    // rows, but each row has its own opening and cannot pick up another's line.
    for (const std::string& text : log_.texts())
      if (text.rfind(row.failure, 0) == 0) logged = text.substr(std::string(row.failure).size());
    EXPECT_FALSE(logged.empty()) << ::testing::PrintToString(log_.texts());
    // The same detail must reach the downloader's own error line, which shows that the bridge
    // passed it to the delegate whole.
    EXPECT_EQ(log_.count("Download failed with error. (" + logged), 1u) << logged;
  }
}

}  // namespace
