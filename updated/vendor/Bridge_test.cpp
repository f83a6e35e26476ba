// The bridge over a fake flat interface: a table of answers per call, the
// calls recorded in their order.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "platform/core/Mutex.h"
#include "platform/runloop/RunLoop.h"
#include "testing/logcapture/LogCapture.h"
#include "testing/testkit/SandboxRoot.h"
#include "updated/vendor/Updater.h"
#include "updated/vendor/UpdaterWrapper.h"

namespace {

using namespace refresh::vendor;

// A release as the fake hands it out: metadata key -> values by index.
struct FakeRelease {
  // The tag keys hold parallel lists: the base version and the tag at the same index form one
  // entry.
  std::map<std::string, std::vector<std::string>> metadata;
};

FakeRelease release(const std::string& line, const std::string& version,
                    std::vector<std::pair<std::string, std::string>> tags) {
  FakeRelease r;
  r.metadata["Line"] = {line};
  r.metadata["VersionId"] = {version};
  for (const auto& [base, tag] : tags) {
    // Both lists grow in the same step, so their indexes stay paired. A release made without tags
    // lacks both keys.
    r.metadata["ReleaseTagsBaseVersion"].push_back(base);
    r.metadata["ReleaseTagsTag"].push_back(tag);
  }
  return r;
}

// Most calls go through record, which notes the name with its arguments and returns the prepared
// answer. What the fake counts lies behind mutex_, since the wrapper tests call it from a library
// thread while the test reads it. The prepared members have no such guard, apart from logEntries
// being popped under the lock, so they are to be filled before a run starts.
class FakeLibrary final : public FlatInterface {
 public:
  // Answers by call name (0 unless given).
  std::map<std::string, QU_Result> answers;
  // Must not grow or shrink during a run: products are pointers to its elements, and their index
  // is worked out from data(), so a reallocation would leave them dangling.
  std::vector<FakeRelease> releases;
  // Handed out from the front, one per getLogEntry; a null answer then tells the caller that the
  // log is drained.
  std::deque<std::string> logEntries;
  std::string errorDetails = "details of the failure";
  // Runs inside synchronise with the callback the session was given.
  std::function<void(QU_ProgressCallback, void*)> duringSynchronise;

  std::vector<std::string> calls() const {
    platform::MutexLock lock(mutex_);
    return calls_;
  }
  // Matches the whole entry or a prefix that ends at a blank, so "addDistribution 1" finds
  // "addDistribution 1 /distribution 0" but not a call for release 10.
  bool called(const std::string& name) const {
    for (const auto& call : calls())
      if (call == name || call.rfind(name + " ", 0) == 0) return true;
    return false;
  }
  // Releases handed out and not removed.
  std::set<int> heldReleases() const {
    platform::MutexLock lock(mutex_);
    return held_;
  }
  // The index of the next release doubles as the count handed out, as it stays put when the list
  // is exhausted.
  int fetched() const {
    platform::MutexLock lock(mutex_);
    return next_;
  }
  // Strings made by copy less those given to freeString; 0 after a run means that the caller
  // returned each of them.
  long liveStrings() const {
    platform::MutexLock lock(mutex_);
    return live_;
  }

  QU_Result init() override { return record("init"); }
  void deinit() override { record("deinit"); }
  void* beginSession() override {
    record("beginSession");
    return &session_;
  }
  QU_Result endSession(void*) override { return record("endSession"); }
  // Left out of the recorded calls, as are getLogEntry, freeString and queryProductMetadata, so
  // the expected call lists do not depend on how often the bridge asks for texts.
  char* getErrorDetails(void*) override { return copy(errorDetails); }
  QU_Result freeString(void*, const char* text) override {
    platform::MutexLock lock(mutex_);
    --live_;
    // The text came from strdup in copy, so it goes back through free; the cast only undoes the
    // const of the interface.
    std::free(const_cast<char*>(text));
    return 0;
  }
  QU_Result setLoggingLevel(void*, int level) override { return record("setLoggingLevel", std::to_string(level)); }
  const char* getLogEntry(void*) override {
    // The entry is taken out under the lock, and the inner block ends before copy, which locks
    // mutex_ itself.
    std::string entry;
    {
      platform::MutexLock lock(mutex_);
      if (logEntries.empty()) return nullptr;
      entry = logEntries.front();
      logEntries.pop_front();
    }
    return copy(entry);
  }
  QU_Result setCertificatePath(void*, const char* d) override { return record("setCertificatePath", d); }
  QU_Result setLocalRepository(void*, const char* d) override { return record("setLocalRepository", d); }
  QU_Result setLocalName(void*, const char* n) override { return record("setLocalName", n); }
  QU_Result setRemoteName(void*, const char* n) override { return record("setRemoteName", n); }
  QU_Result addUpdateSource(void*, const char* location, const char* user, const char* password, const char* proxy,
                            const char* proxyUser, const char* proxyPassword, void* settings) override {
    // Null pointers are written as "(null)" to tell them from empty texts. The last word is the
    // number of settings, 0 for a null dictionary as well as for an empty one.
    const auto text = [](const char* s) { return std::string(s ? s : "(null)"); };
    const auto* dictionary = static_cast<const platform::Dictionary*>(settings);
    return record("addUpdateSource", text(location) + " " + text(user) + " " + text(password) + " " + text(proxy) +
                                         " " + text(proxyUser) + " " + text(proxyPassword) + " " +
                                         std::to_string(dictionary ? dictionary->size() : 0));
  }
  QU_Result addQuarixLocation(void*, const char* l) override { return record("addQuarixLocation", l); }
  QU_Result resetRedirect(void*) override { return record("resetRedirect"); }
  QU_Result setProgressCallback(void*, QU_ProgressCallback callback, void* user) override {
    // Kept for synchronise, which passes both to the test's hook, so a test can report progress
    // just as the library would.
    callback_ = callback;
    user_ = user;
    return record("setProgressCallback");
  }
  QU_Result addCache(void*, const char* d) override { return record("addCache", d); }
  QU_Result readRemoteMetadata(void*) override { return record("readRemoteMetadata"); }
  void* getProductRelease(void*) override {
    // Recorded before the lock is taken, since record takes the same mutex.
    record("getProductRelease");
    platform::MutexLock lock(mutex_);
    if (next_ >= static_cast<int>(releases.size())) return nullptr;
    held_.insert(next_);
    return &releases[next_++];
  }
  QU_Result removeProduct(void* product) override {
    // The distance from the first element gives back the index under which the release was handed
    // out.
    const int index = static_cast<int>(static_cast<FakeRelease*>(product) - releases.data());
    {
      platform::MutexLock lock(mutex_);
      held_.erase(index);
    }
    return record("removeProduct", std::to_string(index));
  }
  char* queryProductMetadata(void* product, const char* key, int index) override {
    const auto& values = static_cast<FakeRelease*>(product)->metadata[key];
    // An index past the end gives an empty text rather than null; that is how a reader of the tag
    // lists meets their end. An unknown key behaves the same, as the lookup creates an empty list
    // for it.
    return copy(index < static_cast<int>(values.size()) ? values[index] : "");
  }
  QU_Result addDistribution(void* product, const char* path, int flags, const char*, const char*) override {
    const int index = static_cast<int>(static_cast<FakeRelease*>(product) - releases.data());
    return record("addDistribution", std::to_string(index) + " " + path + " " + std::to_string(flags));
  }
  QU_Result synchronise(void*) override {
    // Runs before synchronise is recorded and without the lock. A call made from the hook can
    // therefore enter the fake again, and it stands ahead of "synchronise" in the list.
    if (duringSynchronise) duringSynchronise(callback_, user_);
    return record("synchronise");
  }
  QU_Result distribute(void*, int flags) override { return record("distribute", std::to_string(flags)); }
  QU_Result cancel(void*) override { return record("cancel"); }

 private:
  // Passes a std::string, so the overload that does the recording is chosen and no argument is
  // written.
  QU_Result record(const std::string& name) { return record(name, std::string()); }
  QU_Result record(const std::string& name, const char* argument) {
    // Building a std::string from a null pointer is undefined, so null is replaced by a visible
    // word first.
    return record(name, std::string(argument ? argument : "(null)"));
  }
  QU_Result record(const std::string& name, const std::string& argument) {
    platform::MutexLock lock(mutex_);
    calls_.push_back(argument.empty() ? name : name + " " + argument);
    // Answers are looked up by the bare name, without the argument: one for addQuarixLocation
    // applies to both locations.
    const auto it = answers.find(name);
    return it == answers.end() ? 0 : it->second;
  }
  char* copy(const std::string& text) {
    platform::MutexLock lock(mutex_);
    ++live_;
    return strdup(text.c_str());
  }

  // Mutable so that the const readers can lock it.
  mutable platform::Mutex mutex_;
  std::vector<std::string> calls_ QX_GUARDED_BY(mutex_);
  std::set<int> held_ QX_GUARDED_BY(mutex_);
  int next_ QX_GUARDED_BY(mutex_) = 0;
  long live_ QX_GUARDED_BY(mutex_) = 0;
  // Only its address matters, as the session handle given to the caller.
  int session_ = 0;
  QU_ProgressCallback callback_ = nullptr;
  void* user_ = nullptr;
};

// Gives each test a fresh fake, an empty temporary root and a capture of the log.
class BridgeTest : public ::testing::Test {
 protected:
  // The default version has the major version 10, which the base version "10" of the usual release
  // matches. The warehouse path is only named here, not created.
  platform::Dictionary configuration(const std::string& localVersion = "10.2.1") const {
    return platform::Dictionary{
        {kConfigRepository, "http://vendor1/"},
        {kConfigRepository2, "http://vendor2/"},
        {kConfigRepositoryName, "qdds.live"},
        {kConfigLocalRepository, (root_.path() / "warehouse").string()},
        {kConfigCacheDirectory, "/cache"},
        {kConfigDistributionDirectory, "/distribution"},
        {kConfigCertificateDirectory, "/certificates"},
        {kConfigProductIDs, "QAV"},
        {kConfigLocalVersion, localVersion},
        {kConfigCredentials, platform::Dictionary{{kCredentialsUserName, "customer"}, {kCredentialsPassword, "pw"}}},
    };
  }

  logcapture::SystemLog log_;
  testkit::TempDir root_{"quarix-bridge"};
  FakeLibrary library_;
};

TEST_F(BridgeTest, ConfiguresTheSessionInItsOrderAndDistributesTheKeptRelease) {
  library_.releases = {release("QAV", "10.4", {{"10", "RECOMMENDED"}})};
  // In these three places 13 is expected to pass as success: the run goes on to its end and leaves
  // no error text.
  library_.answers = {{"addCache", 13}, {"synchronise", 13}, {"distribute", 13}};
  {
    // The block destroys the updater before the calls are compared, so endSession and deinit are
    // in the list.
    Updater updater(configuration(), library_);
    EXPECT_TRUE(updater.downloadUpdate()) << updater.getErrorDetails();
    EXPECT_EQ(updater.getErrorDetails(), "");
  }
  // Compared as a whole, so an added, missing or moved call fails the test. The logging level
  // comes between the two locations, and there is no removeProduct, as the only release is kept.
  const std::vector<std::string> expected = {
      "init",
      "beginSession",
      "resetRedirect",
      "addQuarixLocation http://vendor1/",
      "setLoggingLevel 6",
      "addQuarixLocation http://vendor2/",
      "addUpdateSource QUARIX customer pw (null) (null) (null) 0",
      "setCertificatePath /certificates",
      "setLocalRepository " + (root_.path() / "warehouse").string(),
      "setLocalName qdds.live",
      "setRemoteName qdds.live",
      "addCache /cache",
      "readRemoteMetadata",
      "getProductRelease",
      "synchronise",
      "addDistribution 0 /distribution 0",
      "distribute 1",
      "endSession",
      "deinit",
  };
  EXPECT_EQ(library_.calls(), expected);
  // The configuration only names this directory, so the run itself must have made it.
  EXPECT_TRUE(std::filesystem::is_directory(root_.path() / "warehouse"));
  EXPECT_EQ(library_.liveStrings(), 0);
}

TEST_F(BridgeTest, ReleaseTagOfTheConfiguration) {
  struct Row {
    const char* name;
    std::optional<std::string> given;
    std::string taken;
    size_t errorLines;
  };
  const Row rows[] = {
      {"absent is recommended", std::nullopt, "RECOMMENDED", 0},
      {"preview", "PREVIEW", "PREVIEW", 0},
      {"beta", "BETA", "BETA", 0},
      {"lower case is not understood", "recommended", "RECOMMENDED", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // This counts the lines for any value, the check below only those with the row's own text. The
    // two agree only while earlier rows log nothing, so the row that logs has to stay last.
    const size_t before = log_.count("is not understood");
    auto config = configuration();
    if (row.given) config.set(kConfigReleaseTag, *row.given);
    Updater updater(config, library_);
    EXPECT_EQ(updater.releaseTag(), row.taken);
    EXPECT_EQ(log_.count("Update type value " + row.given.value_or("") + " is not understood"), before + row.errorLines);
  }
}

TEST_F(BridgeTest, MajorVersionOfTheInstalledProduct) {
  EXPECT_EQ(Updater::parseMajorVersion("10.2.1"), "10");
  EXPECT_EQ(Updater::parseMajorVersion("10"), "10");
  // Neither text has anything before its first dot, so there is no major version to match and the
  // run must fail before it synchronises.
  for (const std::string version : {"", ".5"}) {
    SCOPED_TRACE("local version '" + version + "'");
    // A library per row, so that calls recorded for one version cannot answer for the other.
    FakeLibrary library;
    library.releases = {release("QAV", "10.4", {{"10", "RECOMMENDED"}})};
    Updater updater(configuration(version), library);
    EXPECT_FALSE(updater.downloadUpdate());
    EXPECT_FALSE(library.called("synchronise"));
    EXPECT_NE(updater.getErrorDetails().find("Invalid local major version number. Current version: " + version),
              std::string::npos);
  }
}

TEST_F(BridgeTest, SelectionKeepsTheFirstMatchingReleaseAndFetchesNoFurther) {
  // With major version 10, release 0 has the base version 9 and is removed, and release 1 matches.
  // Release 2 would match as well but must never be asked for.
  library_.releases = {release("QAV", "9.1", {{"9", "RECOMMENDED"}}), release("QAV", "10.4", {{"10", "RECOMMENDED"}}),
                       release("QAV", "10.5", {{"10", "RECOMMENDED"}})};
  Updater updater(configuration(), library_);
  ASSERT_TRUE(updater.downloadUpdate());
  EXPECT_EQ(library_.fetched(), 2);
  // Read while the updater is alive, so this shows the release kept for the download and not what
  // is left after its clean-up.
  EXPECT_EQ(library_.heldReleases(), std::set<int>{1});
  EXPECT_TRUE(library_.called("removeProduct 0"));
  EXPECT_TRUE(library_.called("addDistribution 1"));
}

TEST_F(BridgeTest, TagEntriesBeyondTheFirst) {
  struct Row {
    const char* name;
    std::string localVersion;
    std::string tag;
    bool kept;
  };
  // The release has the entries 10 RECOMMENDED and 9 PREVIEW. Version 9.3 with PREVIEW passes over
  // index 0 and matches at index 1. Version 11.0 matches neither, and the empty text at index 2
  // ends the search.
  const Row rows[] = {
      {"the second entry matches", "9.3", "PREVIEW", true},
      {"no entry matches, the third is empty", "11.0", "RECOMMENDED", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeLibrary library;
    library.releases = {release("QAV", "10.4", {{"10", "RECOMMENDED"}, {"9", "PREVIEW"}})};
    auto config = configuration(row.localVersion);
    config.set(kConfigReleaseTag, row.tag);
    Updater updater(config, library);
    EXPECT_EQ(updater.downloadUpdate(), row.kept);
    EXPECT_EQ(library.heldReleases().size(), row.kept ? 1u : 0u);
    EXPECT_EQ(library.called("synchronise"), row.kept);
    if (!row.kept) {
      // No call was told to fail here: a run without a fitting release also takes its text from
      // the library's error details.
      EXPECT_EQ(updater.getErrorDetails(), "details of the failure\n");
    }
  }
}

TEST_F(BridgeTest, AFailingCallEndsTheRunWithItsText) {
  struct Row {
    const char* call;
    const char* logged;  // what the log line says after its method
    std::string details;
    const char* notCalled;
  };
  // A failure while the session is being set up gives the bridge's own text and then the session
  // line; from readRemoteMetadata on, the library's details are given instead. The last column
  // names a call that must not follow the failing one.
  const Row rows[] = {
      {"addQuarixLocation", "Failed add Quarix Location.", "Failed to add Quarix Location.\nFailed to get session.\n",
       "addUpdateSource"},
      {"addUpdateSource", "Failed to add update source.", "Failed to add update source.\nFailed to get session.\n",
       "setCertificatePath"},
      {"addCache", "Failed to add cache path.", "Failed to add cache path.\nFailed to get session.\n",
       "readRemoteMetadata"},
      {"readRemoteMetadata", "Failed to read remote metadata. Error: details of the failure",
       "details of the failure\n", "getProductRelease"},
      {"synchronise", "Failed to synchronise. Error: details of the failure", "details of the failure\n",
       "addDistribution"},
      {"distribute", "Failed to distribute. Error: details of the failure", "details of the failure\n", "cancel"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.call);
    FakeLibrary library;
    library.releases = {release("QAV", "10.4", {{"10", "RECOMMENDED"}})};
    // Only this call answers with 4; the others keep 0, so the run gets exactly as far as the row
    // says.
    library.answers = {{row.call, 4}};
    Updater updater(configuration(), library);
    EXPECT_FALSE(updater.downloadUpdate());
    EXPECT_EQ(updater.getErrorDetails(), row.details);
    EXPECT_FALSE(library.called(row.notCalled));
    // The bracket ties the text to the start of the message after its prefix. The capture spans
    // all rows, so a count of 1 holds only because each row logs a different text.
    EXPECT_EQ(log_.count(std::string("]: ") + row.logged), 1u);
  }
}

TEST_F(BridgeTest, TheFirstLocationFailingStillSetsTheLoggingLevel) {
  // Applies to both locations by name, but the second must not be reached.
  library_.answers = {{"addQuarixLocation", 2}};
  Updater updater(configuration(), library_);
  EXPECT_EQ(updater.configSession(), nullptr);
  const auto calls = library_.calls();
  // Only the first five calls are compared; what the clean-up adds after them is left open.
  const std::vector<std::string> start(calls.begin(), calls.begin() + 5);
  EXPECT_EQ(start, (std::vector<std::string>{"init", "beginSession", "resetRedirect",
                                             "addQuarixLocation http://vendor1/", "setLoggingLevel 6"}));
  // The argument is needed here, as the bare name would match the first location's call.
  EXPECT_FALSE(library_.called("addQuarixLocation http://vendor2/"));
}

TEST_F(BridgeTest, LibraryLogEntriesByTheirKind) {
  library_.releases = {release("QAV", "10.4", {{"10", "RECOMMENDED"}})};
  library_.logEntries = {"[E0042] the source failed", "[I0007] fetched catalogue"};
  Updater updater(configuration(), library_);
  ASSERT_TRUE(updater.downloadUpdate());
  std::map<std::string, int> levels;
  // The entries are searched for within the message, as the bridge may put text around them. If
  // one is logged twice, the level of its last line counts.
  for (const auto& line : log_.lines())
    for (const char* entry : {"[E0042] the source failed", "[I0007] fetched catalogue"})
      if (line.message.find(entry) != std::string::npos) levels[entry] = line.level;
  EXPECT_EQ(levels["[E0042] the source failed"], platform::ASL_LEVEL_ERR);
  EXPECT_EQ(levels["[I0007] fetched catalogue"], platform::ASL_LEVEL_DEBUG);
}

TEST_F(BridgeTest, RemoteVersionsListEveryTagOfTheLine) {
  // The release of the other line must not show up in the text. The one that fits gives a line for
  // each of its two tags, below a single product heading.
  library_.releases = {release("QAV", "10.4", {{"10", "RECOMMENDED"}, {"9", "PREVIEW"}}),
                       release("Engine", "3.0", {{"3", "RECOMMENDED"}})};
  Updater updater(configuration(), library_);
  EXPECT_EQ(updater.getAllRemoteVersions(),
            "Product ID: QAV\nVersion: 10.4, Base version: 10, Tag: RECOMMENDED\n"
            "Version: 10.4, Base version: 9, Tag: PREVIEW\n");
  // Listing keeps nothing: both releases must have been given back while the updater still lives.
  EXPECT_TRUE(library_.heldReleases().empty());
}

// The delegate's calls as they arrive on the loop.
class RecordingDelegate : public UpdaterWrapperDelegate {
 public:
  void updaterDidUpdateProgress(long amount) override { calls.push_back("progress " + std::to_string(amount)); }
  void updaterDidCompleteDownload() override { end("complete"); }
  void updaterDidFailWithError(const std::string& error) override { end("failed " + error); }
  void updaterDidCancel() override { end("cancelled"); }
  void updaterDidStartDownload(long total) override { calls.push_back("download " + std::to_string(total)); }
  void updaterDidStartRetail() override { calls.push_back("retail"); }
  void updaterDidStartDownloadMetaData() override { calls.push_back("metadata"); }

  // Shared by the three calls that finish a run. The text is stored before the flag, so once ended
  // is set the last entry tells how the run finished.
  void end(const std::string& how) {
    calls.push_back(how);
    ended = true;
  }
  std::vector<std::string> calls;
  // Needs no lock, as the calls arrive on the loop, which the test drives from its own thread in
  // run.
  bool ended = false;
};

// Adds a loop to the bridge fixture, for runs in which the library works on a thread of its own.
class WrapperTest : public BridgeTest {
 protected:
  // The fake library outlives every library thread that calls it.
  ~WrapperTest() override { UpdaterWrapper::waitForLibraryThread(); }
  std::vector<std::string> run(UpdaterWrapper& wrapper, RecordingDelegate& delegate) {
    wrapper.startDownloadWithoutAutoProxy();
    // The loop has to run here for the delegate to be called at all. After 60 seconds without an
    // ending the check fails, but the calls collected so far are still returned for comparison.
    EXPECT_TRUE(loop_.runFor(std::chrono::seconds(60), [&] { return delegate.ended; }));
    return delegate.calls;
  }
  // Still alive while the destructor body waits for the library thread, and destroyed before the
  // fixture's library.
  platform::RunLoop loop_;
};

TEST_F(WrapperTest, ProgressMessagesBecomeDelegateCallsOnTheLoop) {
  library_.releases = {release("QAV", "10.4", {{"10", "RECOMMENDED"}})};
  // Six messages give eight delegate calls, among them the opening "metadata" and the closing
  // "complete". The second total, 7000, is dropped, and the first distributed file adds "retail"
  // ahead of its progress. Each message must be answered with 1, which lets the work go on.
  library_.duringSynchronise = [](QU_ProgressCallback callback, void* user) {
    for (auto [message, value] : std::vector<std::pair<const char*, int>>{{"Total size to download: \n", 5000},
                                                                          {"Total size to download: \n", 7000},
                                                                          {"File sync start: a\n", 100},
                                                                          {"File sync start: b\n", 200},
                                                                          {"Distribute file: a\n", 0},
                                                                          {"Distribute file: b\n", 0}})
      EXPECT_EQ(callback(nullptr, user, message, value), 1);
  };
  auto delegate = std::make_shared<RecordingDelegate>();
  UpdaterWrapper wrapper(configuration(), delegate, library_, loop_.ref());
  EXPECT_EQ(run(wrapper, *delegate),
            (std::vector<std::string>{"metadata", "download 5000", "progress 100", "progress 200", "retail",
                                      "progress 0", "progress 0", "complete"}));
  EXPECT_EQ(wrapper.currentState(), 0);
  EXPECT_TRUE(wrapper.hasReceivedRetailStart());
}

TEST_F(WrapperTest, ACancelIsAnsweredAtTheNextProgressAndReportedAsACancel) {
  library_.releases = {release("QAV", "10.4", {{"10", "RECOMMENDED"}})};
  // The fake ignores what the callback answers, so the result of a cancelled synchronise is set
  // beforehand to the same 6 that the callback is expected to give.
  library_.answers = {{"synchronise", 6}};
  // The hook needs the wrapper before it exists, so it captures this pointer by reference; it must
  // be set before run starts the library thread.
  UpdaterWrapper* running = nullptr;
  std::vector<QU_Result> answers;
  library_.duringSynchronise = [&](QU_ProgressCallback callback, void* user) {
    answers.push_back(callback(nullptr, user, "File sync start: a\n", 100));
    // Cancelled between two reports: the first is still answered with 1, the second with 6.
    running->cancel();
    answers.push_back(callback(nullptr, user, "File sync start: b\n", 200));
  };
  auto delegate = std::make_shared<RecordingDelegate>();
  UpdaterWrapper wrapper(configuration(), delegate, library_, loop_.ref());
  running = &wrapper;
  const auto calls = run(wrapper, *delegate);
  EXPECT_EQ(answers, (std::vector<QU_Result>{1, 6}));
  EXPECT_EQ(calls.back(), "cancelled");
  const auto libraryCalls = library_.calls();
  const auto cancel = std::find(libraryCalls.begin(), libraryCalls.end(), "cancel");
  EXPECT_NE(cancel, libraryCalls.end());
  // The fake notes synchronise only once its hook has returned, so a cancel passed on during the
  // hook stands before it.
  EXPECT_LT(cancel - libraryCalls.begin(),
            std::find(libraryCalls.begin(), libraryCalls.end(), "synchronise") - libraryCalls.begin());
}

TEST_F(WrapperTest, AFailureCarriesTheErrorDetailsAndALibraryThreadException) {
  library_.answers = {{"readRemoteMetadata", 5}};
  {
    // The wrapper and its delegate end with this block, while library_ and its failing answer
    // carry over to the next one.
    auto delegate = std::make_shared<RecordingDelegate>();
    UpdaterWrapper wrapper(configuration(), delegate, library_, loop_.ref());
    EXPECT_EQ(run(wrapper, *delegate).back(), "failed details of the failure\n");
  }
  {
    // A local repository that cannot be made throws on the library thread.
    const auto blocker = root_.path() / "file";
    // A plain file where a parent directory is needed makes creating anything below it fail. The
    // temporary stream closes at the end of the statement, so the file is there before the run.
    std::ofstream(blocker) << "x";
    auto config = configuration();
    config.set(kConfigLocalRepository, (blocker / "below").string());
    auto delegate = std::make_shared<RecordingDelegate>();
    UpdaterWrapper wrapper(config, delegate, library_, loop_.ref());
    const auto calls = run(wrapper, *delegate);
    // Only the prefix is checked, since the rest is the exception's own text and depends on the
    // system.
    EXPECT_EQ(calls.back().rfind("failed ", 0), 0u) << calls.back();
    // readRemoteMetadata would still fail with this text, so its absence shows that the exception
    // ended the run first.
    EXPECT_NE(calls.back(), "failed details of the failure\n");
  }
}

}  // namespace
