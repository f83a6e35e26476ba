/*
 * Runs the mirror road against a local HTTP server process, or against a plain folder standing for
 * a mounted share, and checks the reported states, the files left on disk and the requests the
 * server saw. A test publishes a server folder with its catalogue, runs the road on a worker
 * thread, then looks at the recorded context and the cache folder. The cache, the server folder
 * and the installation double last for a whole test, so each run starts from what the one before
 * it left. Only the recording context is renewed per run. The order of publishing, running and
 * reading requests therefore matters.
 */
#include "updated/mirror/MirrorRoad.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/core/SystemPath.h"
#include "testing/httpserver/HttpServerProcess.h"
#include "testing/mirrorbuilder/MirrorBuilder.h"
#include "testing/testkit/SandboxRoot.h"
#include "updated/mirror/RestartIndex.h"

namespace {

namespace fs = std::filesystem;
namespace fp = frprotocol;
using namespace refresh::mirror;

// Stands in both the product description and the published catalogues. The two must agree, or the
// road ends in a check error with cause 0, as the "another product" row shows.
constexpr const char* kProduct = "{1A1B1C1D-2222-4333-8444-555555555555}";
constexpr const char* kCatalog = "qau.cid";

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, so the file is flushed and closed when the statement ends and the
  // next reader sees all of it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A missing file reads as empty text, so comparing with non-empty text also proves that the file
// is there.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A missing file gives no lines, and a last line without a newline still counts.
std::vector<std::string> lines(const fs::path& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The worker's hand-over as the road meets it: every record kept, and an
// answer chosen by the test.
class RecordingContext : public refresh::WorkerContext {
 public:
  bool update(const fp::FRStatusRecord* status) override {
    if (status == nullptr) return false;
    // The record is kept before the abort is decided, so the record that stopped a run is also in
    // the list.
    records.push_back(*status);
    // True asks the road to abort. Without a predicate the answer is false and the run goes on.
    return abortWhen && abortWhen(*status);
  }
  bool stopRequested() const override { return false; }
  std::vector<fp::FRStatusRecord> records;
  std::function<bool(const fp::FRStatusRecord&)> abortWhen;

  // Folds neighbouring records of the same state into one, so progress records do not matter:
  // checking, downloading, downloading, installing gives three entries. A state that comes back
  // later is listed again.
  std::vector<std::int32_t> states() const {
    std::vector<std::int32_t> seen;
    for (const auto& record : records)
      if (seen.empty() || seen.back() != record.state) seen.push_back(record.state);
    return seen;
  }
  // The pointer leads into records and is good only until the next run replaces the context.
  const fp::FRStatusRecord* first(std::int32_t state) const {
    for (const auto& record : records)
      if (record.state == state) return &record;
    return nullptr;
  }
};

// The installation step: installed, failed or aborted, as the test says.
class InstallationDouble : public Installation {
 public:
  // Fills in the record as the interface asks: the updated state for 1, an update error with cause
  // 0 for -1. With 2 the record stays as it came.
  int install(fp::FRStatusRecord& record) override {
    ++runs;
    installedFrom = fs::path(platform::systemPath("/Library/Caches/com.quarix.qau/CID"));
    if (result == 1) record.state = fp::kFRStateUpdated;
    if (result == -1) {
      record.state = fp::kFRStateUpdateError;
      record.information.updateError = 0;
    }
    return result;
  }
  int result = 1;
  // Counts over the whole test, since runRoad() does not reset the double. A second run that
  // installs nothing leaves it at 1.
  int runs = 0;
  fs::path installedFrom;
};

class MirrorRoadTest : public ::testing::Test {
 protected:
  MirrorRoadTest() {
    fs::create_directories(cache_);
    product_.guids = {kProduct};
    product_.cid = "CID";
    product_.catalog = kCatalog;
    places_.downloadFolder = (cache_ / "CID").string();
    places_.restartFolder = (cache_ / "Download").string();
    // The name's beginning must stay the same as the one noTemporariesLeft() searches for, or that
    // check would pass without finding anything.
    places_.temporaryTemplate = (cache_ / ".com.quarix.qau.tmp.XXXXXX").string();
  }

  fs::path serverFolder() const { return served_.path() / "CID"; }
  // The server's installation directory and its catalogue.
  void publish(const std::map<std::string, std::string>& files, const std::vector<std::string>& extraRecords = {}) {
    // Clears the previous version first, so that the new catalogue describes nothing left over
    // from it.
    fs::remove_all(serverFolder());
    fs::create_directories(serverFolder());
    for (const auto& [path, text] : files) writeFile(serverFolder() / path, text);
    // Described only after the files are written, because the catalogue is built from what lies in
    // the folder.
    auto catalogue = mirrorbuilder::describeFolder(serverFolder(), kProduct, kCatalog);
    for (const std::string& path : extraRecords) catalogue.records.push_back({std::nullopt, 1, 1, path});
    ASSERT_TRUE(mirrorbuilder::write(serverFolder() / kCatalog, catalogue));
  }
  // Twelve files, of which only the ten numbered ones depend on the version. With a two-letter
  // version, file0 has 1002 bytes and file9 has 1011. "v1" and "v2" give equal sizes, so a changed
  // file cannot be told by its size alone.
  static std::map<std::string, std::string> tenFiles(const std::string& version) {
    std::map<std::string, std::string> files{{"Contents/Info.plist", "info"}, {"Package.pkg", "package"}};
    for (int i = 0; i < 10; ++i)
      files["Contents/Resources/file" + std::to_string(i) + ".dat"] = version + std::string(1000 + i, 'a' + i);
    return files;
  }

  MirrorOutcome runRoad(bool fileServer = false) {
    // Starts each run with an empty record list. The predicate is copied in here, so a test must
    // set abortWhen_ before the call.
    context_ = RecordingContext{};
    context_.abortWhen = abortWhen_;
    MirrorServer server;
    server.fileServer = fileServer;
    server.location = fileServer ? served_.path().string() : "http://127.0.0.1:" + std::to_string(http_.port()) + "/";
    server.user = "user";
    server.password = "secret";
    fp::FRStatusRecord record{};
    record.state = fp::kFRStateChecking;
    MirrorOutcome outcome;
    // The last member is the unmount function, left empty because the share is just a local
    // folder.
    MirrorRun run{context_, transport_, installation_, {}};
    // The road runs on a worker thread, as in the daemon.
    std::thread worker([&] { outcome = runMirrorRoad(server, product_, places_, record, run); });
    // The outcome is written by the worker, so it may be read only after the join.
    worker.join();
    return outcome;
  }
  // The payload requests of the last run (the marker ends them).
  std::vector<httpserver::ReceivedRequest> requests() {
    // Sends a marker request and returns what the server received ahead of it. A call also closes
    // the account: the next one reports only later requests. Tests therefore call it and drop the
    // answer just before the run they want to measure.
    Transport marker;
    TransferRequest request;
    request.http = true;
    request.url = "http://127.0.0.1:" + std::to_string(http_.port()) + "/marker";
    request.destination = (scratch_.path() / "marker").string();
    marker.get(request, [](std::uint64_t) { return false; });
    return http_.requestsBefore("/marker");
  }
  bool noTemporariesLeft() const {
    // Looks only at the cache folder's own entries, which is where the temporary template puts
    // them.
    for (const auto& entry : fs::directory_iterator(cache_))
      if (entry.path().filename().string().rfind(".com.quarix.qau.tmp.", 0) == 0) return false;
    return true;
  }

  // Members are built in this order. The sandbox root comes before cache_, whose path is worked
  // out under it, and served_ comes before http_, which takes its path as the server's root.
  testkit::SandboxRoot root_;
  testkit::TempDir served_{"quarix-mirror-server"};
  testkit::TempDir scratch_{"quarix-mirror-scratch"};
  httpserver::HttpServerProcess http_{{"--root", served_.path().string(), "--route", "/marker", "200"}};
  fs::path cache_ = platform::systemPath("/Library/Caches/com.quarix.qau");
  MirrorProduct product_;
  MirrorPlaces places_;
  Transport transport_;
  InstallationDouble installation_;
  RecordingContext context_;
  std::function<bool(const fp::FRStatusRecord&)> abortWhen_;
};

TEST_F(MirrorRoadTest, AFirstRunTransfersEverythingInstallsAndASecondFetchesOnlyTheCatalogue) {
  publish(tenFiles("v1"));
  const MirrorOutcome outcome = runRoad();
  EXPECT_FALSE(outcome.failed);
  EXPECT_EQ(context_.states(), (std::vector<std::int32_t>{fp::kFRStateChecking, fp::kFRStateDownloading,
                                                          fp::kFRStateInstalling, fp::kFRStateUpdated}));
  const auto* downloading = context_.first(fp::kFRStateDownloading);
  ASSERT_NE(downloading, nullptr);
  // Ten numbered files, Info.plist and Package.pkg. The catalogue itself is not counted.
  EXPECT_EQ(downloading->information.download.files, 12u);
  EXPECT_EQ(installation_.runs, 1);
  for (const auto& [path, text] : tenFiles("v1")) EXPECT_EQ(readFile(cache_ / "CID" / path), text) << path;
  EXPECT_EQ(readFile(cache_ / "CID" / kCatalog), readFile(serverFolder() / kCatalog));
  EXPECT_FALSE(fs::exists(places_.restartFolder));
  // The server has none of the management agent's files. That is no failure and leaves no empty
  // folder behind.
  EXPECT_FALSE(fs::exists(cache_ / "CID" / "Quarix Installer Components"));
  EXPECT_TRUE(noTemporariesLeft());
  requests();

  EXPECT_FALSE(runRoad().failed);
  EXPECT_EQ(context_.states().back(), fp::kFRStateUpToDate);
  EXPECT_EQ(installation_.runs, 1);
  const auto seen = requests();
  // With nothing to install, the road stops after the catalogue and does not ask for the
  // management agent's files either.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/CID/qau.cid");
  EXPECT_TRUE(noTemporariesLeft());
}

TEST_F(MirrorRoadTest, AnAbortedRunResumesWithWhatIsMissingAndADamagedIndexLineStartsOverFromIt) {
  publish(tenFiles("v1"));
  ASSERT_FALSE(runRoad().failed);
  publish(tenFiles("v2"));
  // Stopped as the fifth of the ten changed files begins.
  abortWhen_ = [](const fp::FRStatusRecord& record) {
    return record.state == fp::kFRStateDownloading && record.information.download.file == 5;
  };
  MirrorOutcome outcome = runRoad();
  EXPECT_TRUE(outcome.aborted);
  // The download folder still holds the old version, because an aborted run does not touch it.
  EXPECT_EQ(readFile(cache_ / "CID" / "Contents/Resources/file0.dat"), tenFiles("v1")["Contents/Resources/file0.dat"]);
  // One index line for each finished file. The fifth was stopped as it began, so it has none.
  EXPECT_EQ(lines(fs::path(places_.restartFolder) / kRestartIndexName).size(), 4u);
  EXPECT_TRUE(noTemporariesLeft());
  requests();

  abortWhen_ = nullptr;
  outcome = runRoad();
  EXPECT_FALSE(outcome.failed);
  const auto* downloading = context_.first(fp::kFRStateDownloading);
  ASSERT_NE(downloading, nullptr);
  // Ten files changed and four of them lie in the restart folder, which leaves file4 to file9.
  EXPECT_EQ(downloading->information.download.files, 6u);
  std::uint32_t sixSizes = 0;
  // Two letters of version plus 1000 + i bytes: 1006 for file4 up to 1011 for file9, 6051 in all.
  for (int i = 4; i < 10; ++i) sixSizes += 2 + 1000 + i;
  EXPECT_EQ(downloading->information.download.total, sixSizes);
  // One catalogue, six files and the five management agent names, which are asked for although the
  // server has none of them.
  EXPECT_EQ(requests().size(), 1u + 6u + std::size(kManagementAgentFiles));
  for (const auto& [path, text] : tenFiles("v2")) EXPECT_EQ(readFile(cache_ / "CID" / path), text) << path;

  // Once more, with the index's third line damaged.
  publish(tenFiles("v3"));
  abortWhen_ = [](const fp::FRStatusRecord& record) {
    return record.state == fp::kFRStateDownloading && record.information.download.file == 5;
  };
  runRoad();
  auto index = lines(fs::path(places_.restartFolder) / kRestartIndexName);
  ASSERT_EQ(index.size(), 4u);
  // The two lines before the damage still count. The fourth is intact but comes after it, so its
  // file is fetched again as well.
  index[2] = "damaged";
  std::ofstream rewritten(fs::path(places_.restartFolder) / kRestartIndexName, std::ios::trunc);
  for (const std::string& line : index) rewritten << line << "\n";
  // Closed before the run, so that the road reads the whole rewritten index.
  rewritten.close();
  abortWhen_ = nullptr;
  EXPECT_FALSE(runRoad().failed);
  // Ten changed files less the two whose index lines precede the damaged one.
  EXPECT_EQ(context_.first(fp::kFRStateDownloading)->information.download.files, 8u);
}

TEST_F(MirrorRoadTest, ALeftOverRestartFolderInstallsAgainAndAChangedLocalFileIsFetched) {
  publish(tenFiles("v1"));
  ASSERT_FALSE(runRoad().failed);
  // Even an empty restart folder marks an unfinished run. The files are all current, yet the road
  // installs again instead of reporting that it is up to date.
  fs::create_directories(places_.restartFolder);
  requests();
  EXPECT_FALSE(runRoad().failed);
  EXPECT_EQ(context_.states().back(), fp::kFRStateUpdated);
  EXPECT_EQ(installation_.runs, 2);
  // The catalogue and the five management agent names, but no payload.
  EXPECT_EQ(requests().size(), 1u + std::size(kManagementAgentFiles));

  // Same size, other bytes: the local copy fails its check and the server's is taken.
  const fs::path changed = cache_ / "CID" / "Contents/Resources/file3.dat";
  std::string text = readFile(changed);
  text[0] = 'X';
  writeFile(changed, text);
  auto files = tenFiles("v1");
  // Also keeps its size of 1002 bytes, so both changes in this run can be found only by content.
  files["Contents/Resources/file0.dat"] = "v2" + std::string(1000, 'a');
  publish(files);
  auto catalogue = mirrorbuilder::describeFolder(serverFolder(), kProduct, kCatalog);
  // The catalogue now lists a file the server does not have. The run still succeeds, so the entry
  // is skipped and never requested.
  catalogue.records.push_back({std::nullopt, 1, 1, "Contents/.DS_Store"});
  ASSERT_TRUE(mirrorbuilder::write(serverFolder() / kCatalog, catalogue));
  requests();
  EXPECT_FALSE(runRoad().failed);
  const auto seen = requests();
  std::vector<std::string> payloads;
  // Leaves out the catalogue and the management agent's files, so that only payload requests are
  // compared.
  for (const auto& request : seen)
    if (request.target.find("kma") == std::string::npos && request.target != "/CID/qau.cid")
      payloads.push_back(request.target);
  EXPECT_EQ(payloads,
            (std::vector<std::string>{"/CID/Contents/Resources/file0.dat", "/CID/Contents/Resources/file3.dat"}));
  EXPECT_EQ(readFile(changed), tenFiles("v1")["Contents/Resources/file3.dat"]);
  EXPECT_FALSE(fs::exists(cache_ / "CID" / "Contents/.DS_Store"));
}

TEST_F(MirrorRoadTest, DamagedOrForeignCataloguesAreCheckErrorsAndLeaveTheInstalledFolder) {
  publish(tenFiles("v1"));
  ASSERT_FALSE(runRoad().failed);
  // A row changes the catalogue before it is encoded, or damages the encoded bytes afterwards. The
  // cause is 0 for a catalogue of another product and 1 for one that is malformed.
  struct Row {
    const char* name;
    std::function<void(mirrorbuilder::Catalogue&)> change;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    int cause;
  };
  const Row rows[] = {
      {"another product", [](auto& c) { c.product = "{99999999-2222-4333-8444-555555555555}"; }, nullptr, 0},
      {"one byte changed", nullptr, [](auto& bytes) { bytes[bytes.size() / 2] ^= 1; }, 1},
      {"a path leading up", [](auto& c) { c.records.push_back({std::nullopt, 1, 1, "../escape"}); }, nullptr, 1},
      {"a record length of 4", [](auto& c) { c.records.push_back({4u, 1, 1, ""}); }, nullptr, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto catalogue = mirrorbuilder::describeFolder(serverFolder(), kProduct, kCatalog);
    if (row.change) row.change(catalogue);
    auto bytes = mirrorbuilder::encode(catalogue);
    if (row.damage) row.damage(bytes);
    std::ofstream(serverFolder() / kCatalog, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(runRoad().failed);
    ASSERT_FALSE(context_.records.empty());
    EXPECT_EQ(context_.records.back().state, fp::kFRStateCheckError);
    EXPECT_EQ(context_.records.back().information.checkError, row.cause);
    // The earlier installation is still readable, so a refused catalogue has not replaced the
    // folder.
    EXPECT_EQ(readFile(cache_ / "CID" / "Package.pkg"), "package");
    EXPECT_TRUE(noTemporariesLeft());
  }
  // A catalogue that cannot be fetched is a download error with cause 8, not a check error.
  fs::remove(serverFolder() / kCatalog);
  EXPECT_TRUE(runRoad().failed);
  EXPECT_EQ(context_.records.back().state, fp::kFRStateDownloadError);
  EXPECT_EQ(context_.records.back().information.downloadError, 8);
}

TEST_F(MirrorRoadTest, AFileServerMirrorCopiesTheManagementAgentsFilesAndReadsNothingOutsideTheShare) {
  auto files = tenFiles("v1");
  publish(files);
  writeFile(served_.path() / kManagementAgentFolder / "cac.pem", "ca");
  writeFile(served_.path() / kManagementAgentFolder / "RelayInit.conf", "relay");
  EXPECT_FALSE(runRoad(true).failed);
  // The management agent's files are copied as well but do not count among the twelve.
  EXPECT_EQ(context_.first(fp::kFRStateCopying)->information.copy.files, 12u);
  EXPECT_EQ(readFile(cache_ / "CID" / kManagementAgentFolder / "cac.pem"), "ca");
  EXPECT_EQ(readFile(cache_ / "CID" / kManagementAgentFolder / "RelayInit.conf"), "relay");
  // Only the spelling present on the share is copied. This check needs a file system that tells
  // upper and lower case apart.
  EXPECT_FALSE(fs::exists(cache_ / "CID" / kManagementAgentFolder / "relayinit.conf"));

  // A file of the share replaced by a link to a local secret of the same size.
  const std::string secretText = std::string(1005, 'f');
  // Two letters and 1003 more make 1005 bytes, the size of the secret, so a size comparison would
  // not notice the exchange.
  files["Contents/Resources/file5.dat"] = "v2" + std::string(1003, 'f');
  publish(files);
  writeFile(scratch_.path() / "secret", secretText);
  // The link is put in after publishing, so the catalogue still describes the regular file.
  fs::remove(serverFolder() / "Contents/Resources/file5.dat");
  fs::create_symlink(scratch_.path() / "secret", serverFolder() / "Contents/Resources/file5.dat");
  EXPECT_TRUE(runRoad(true).failed);
  EXPECT_EQ(context_.records.back().state, fp::kFRStateCopyError);
  EXPECT_EQ(context_.records.back().information.copyError, 0);
  // Searches the whole cache, so a copy left in the restart folder or in a temporary would be
  // found too.
  for (const auto& entry : fs::recursive_directory_iterator(cache_))
    if (entry.is_regular_file()) {
      EXPECT_NE(readFile(entry.path()), secretText) << entry.path();
    }
}

TEST_F(MirrorRoadTest, AFailedInstallationKeepsTheRestartFolderForTheNextRun) {
  publish(tenFiles("v1"));
  installation_.result = -1;
  EXPECT_TRUE(runRoad().failed);
  EXPECT_EQ(context_.records.back().state, fp::kFRStateUpdateError);
  // The folder that stays behind is what makes the next run install again, although the server's
  // files have not changed.
  EXPECT_TRUE(fs::exists(places_.restartFolder));
  installation_.result = 1;
  requests();
  EXPECT_FALSE(runRoad().failed);
  EXPECT_EQ(context_.records.back().state, fp::kFRStateUpdated);
  EXPECT_FALSE(fs::exists(places_.restartFolder));
}

}  // namespace
