// The data load of the first context over the scripted engine: the version
// dictionary, data files, archive types and the corrupted-data notification.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/core/Mutex.h"
#include "platform/core/SystemPath.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/plist/Plist.h"
#include "scanserver/adapter/AdapterTestSupport.h"
#include "scanserver/adapter/QaviNames.h"
#include "scanserver/engine/QMEIDELister.h"

namespace {

using adaptertest::AdapterTest;
using fakeengine::ArchiveType;
using fakeengine::Container;
using fakeengine::DataFile;
using fakeengine::Script;

// Every test scripts the fake engine first and then calls load(), because the adapter puts its
// questions to the engine while the context is being initialised. A script changed afterwards
// would not affect the dictionary already returned.
class DataLoadTest : public AdapterTest {
 protected:
  // Passes 1 as the second argument to ask for the data load along with the initialisation. The
  // result is checked with EXPECT because a fatal gtest assertion needs a void function, so
  // callers that read the dictionary must assert that the optional holds a value.
  std::optional<platform::Dictionary> load() {
    std::optional<platform::Dictionary> version;
    EXPECT_EQ(ic_qavi_init(&context, 1, &version), QAVI_S_OK);
    return version;
  }
  std::string path(const std::string& name) const { return (root.path() / "VDL" / name).string(); }
  // Ends with a slash because the adapter hands the directory to CreateParceler in that form.
  // Scripted containers are keyed by this folder plus the file's base name, so the data file
  // path("first.v") is served by the key folder() + "first".
  std::string folder() const { return (root.path() / "VDL").string() + "/"; }
};

TEST_F(DataLoadTest, TheVersionDictionaryHoldsTheEnginesAnswers) {
  std::filesystem::create_directories(root.path() / "VDL");
  // The temporary stream is destroyed at the end of the statement, so each file is closed and
  // complete before the load. "unfit.vdb" is scripted below but not written to disk.
  for (const char* name : {"main.vdb", "old.vdb"}) std::ofstream(path(name)) << name;
  engine.change([&](Script& s) {
    // An old data file still belongs in IDEList, while an incompatible one is left out of it.
    s.dataFiles = {DataFile{path("main.vdb")},
                   DataFile{path("old.vdb"), kQaviDataTypeSignatures, kQaviDataStateOld},
                   DataFile{path("unfit.vdb"), kQaviDataTypeSignatures, kQaviDataStateIncompatible}};
  });
  auto version = load();
  ASSERT_TRUE(version);
  // Comparing vectors checks the order of the keys as well as their presence.
  EXPECT_EQ(version->keys(), (std::vector<std::string>{"IDEList", "EngineVersion", "DataVersion",
                                                       "DataReleaseDate", "ThreatCount", "IDEChecksum"}));
  EXPECT_EQ(*version->find("IDEList"), platform::Value(platform::Array{"main.vdb", "old.vdb"}));
  EXPECT_EQ(*version->find("EngineVersion"), platform::Value("5.2.7.17"));
  EXPECT_EQ(*version->find("DataVersion"), platform::Value("5.91"));
  EXPECT_EQ(*version->find("DataReleaseDate"), platform::Value("2024-05-05"));
  EXPECT_EQ(*version->find("ThreatCount"), platform::Value(4321));
  // The expected checksum is computed with the engine's own lister, fed the two listed files in
  // IDEList order. The second argument differs with the state: 0 for the normal file and 2 for the
  // old one.
  QMEIDELister same;
  same.addIDE(path("main.vdb").c_str(), 0, 0);
  same.addIDE(path("old.vdb").c_str(), 2, 0);
  EXPECT_EQ(*version->find("IDEChecksum"), platform::Value(same.getChecksum()));
}

TEST_F(DataLoadTest, AWarningFromTheLoadCountsAsLoaded) {
  // load() itself expects QAVI_S_OK, so the test also shows that the warning is not passed on as
  // the result of the initialisation.
  engine.change([](Script& s) { s.loadResult = QAVI_S_DATA_OUTDATED; });
  EXPECT_TRUE(load().has_value());
}

struct VersionText {
  uint32_t extended;
  const char* text;
  // gtest finds this overload by argument-dependent lookup and prints the version text for a
  // parameter instead of its raw bytes.
  friend void PrintTo(const VersionText& c, std::ostream* out) { *out << c.text; }
};

class EngineVersionTest : public DataLoadTest, public ::testing::WithParamInterface<VersionText> {};

TEST_P(EngineVersionTest, RevisionAndBuildAppearWhenPresent) {
  // GetParam() is a static member, so the lambda can call it without capturing this.
  engine.change([](Script& s) { s.extendedVersion = GetParam().extended; });
  auto version = load();
  ASSERT_TRUE(version);
  EXPECT_EQ(*version->find("EngineVersion"), platform::Value(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Words, EngineVersionTest,
                         ::testing::Values(VersionText{0, "5.2"}, VersionText{0xFFFFFFFF, "5.2"},
                                           VersionText{0x0007FFFF, "5.2.7"},
                                           VersionText{0x00070011, "5.2.7.17"},
                                           VersionText{0x00000001, "5.2.0.1"}));

// The types are met in the order Zip, GZip, Tar, Zip, and ic_qavi_archives() gives them reversed:
// Zip, Tar, GZip, Zip. The duplicate stays in the list.
TEST_F(DataLoadTest, TwoContainerFilesBothAddArchiveNamesNewestFirst) {
  engine.change([&](Script& s) {
    s.dataFiles = {DataFile{path("first.v"), kQaviDataTypeContainer}, DataFile{path("main.vdb")},
                   DataFile{path("second.v"), kQaviDataTypeContainer}};
    s.containers[folder() + "first"] = Container{.types = {ArchiveType{"Zip"}, ArchiveType{"GZip"}}};
    s.containers[folder() + "second"] = Container{.types = {ArchiveType{"Tar"}, ArchiveType{"Zip"}}};
  });
  load();
  // Only the two container files lead to a CreateParceler call. Each is opened by its base name
  // without ".v", with the permitted extensions passed separately.
  EXPECT_EQ(engine.calls("CreateParceler"),
            (std::vector<std::string>{"CreateParceler " + folder() + " first .vdb,.v",
                                      "CreateParceler " + folder() + " second .vdb,.v"}));
  EXPECT_EQ(engine.calls("CreateParcelArchList"),
            (std::vector<std::string>{"CreateParcelArchList archinfo", "CreateParcelArchList archinfo"}));
  EXPECT_EQ(ic_qavi_archives(), (std::vector<std::string>{"Zip", "Tar", "GZip", "Zip"}));
  // The second "Zip" already holds the value: read, not written again.
  EXPECT_EQ(engine.calls("GetConfigValue Zip").size(), 2u);
  // Hfs, Dmg and Xar are switched off too, although neither container names them.
  EXPECT_EQ(adaptertest::only(writes(), {"Zip", "Tar", "GZip", "Hfs", "Dmg", "Xar"}),
            (std::vector<std::string>{"Zip=0", "Tar=0", "GZip=0", "Hfs=0", "Dmg=0", "Xar=0"}));
  EXPECT_EQ(engine.liveObjects(), 2) << "the engine object and its helper; nothing of the listing";
}

// The first container file fails on both attempts, with and without extensions, and the loop over
// the data files stops there. "later.vdb" is therefore missing from IDEList and "later.v" is not
// opened, yet the initialisation succeeds and still gives a version dictionary.
TEST_F(DataLoadTest, AContainerThatCannotBeMadeForTheFirstContainerFileEndsTheListing) {
  engine.change([&](Script& s) {
    s.dataFiles = {DataFile{path("main.vdb")}, DataFile{path("broken.v"), kQaviDataTypeContainer},
                   DataFile{path("later.vdb")}, DataFile{path("later.v"), kQaviDataTypeContainer}};
    // createResult answers the attempt with extensions and plainCreateResult the one without, so
    // both must fail for the container to be given up.
    s.containers[folder() + "broken"] =
        Container{.createResult = QAVI_PARCEL_E_INVALID, .plainCreateResult = QAVI_PARCEL_E_INVALID};
    s.containers[folder() + "later"] = Container{.types = {ArchiveType{"Zip"}}};
  });
  auto version = load();
  ASSERT_TRUE(version);
  EXPECT_EQ(engine.calls("CreateParceler"),
            (std::vector<std::string>{"CreateParceler " + folder() + " broken .vdb,.v",
                                      "CreateParceler " + folder() + " broken -"}));
  EXPECT_TRUE(syslogHolds("ic_qavi_reset: CreateParceler failed"));
  // "broken.v" is listed even though its container could not be made: a file's place in the list
  // does not depend on its container.
  EXPECT_EQ(*version->find("IDEList"), platform::Value(platform::Array{"main.vdb", "broken.v"}));
  EXPECT_TRUE(ic_qavi_archives().empty());
  EXPECT_EQ(adaptertest::only(writes(), {"Zip", "Hfs", "Dmg", "Xar"}),
            (std::vector<std::string>{"Hfs=0", "Dmg=0", "Xar=0"}));
}

// "plain.v" fails with the extension list and succeeds on the second attempt without it, so Rar is
// still found. "bare.v" has no slash in its name, so no directory is passed, and its first attempt
// succeeds.
TEST_F(DataLoadTest, AContainerMadeWithoutExtensionsAndNamesWithoutAFolder) {
  engine.change([&](Script& s) {
    s.dataFiles = {DataFile{path("plain.v"), kQaviDataTypeContainer},
                   DataFile{"bare.v", kQaviDataTypeContainer}};
    s.containers[folder() + "plain"] = Container{.createResult = QAVI_PARCEL_E_NOTFOUND, .types = {{"Rar"}}};
    s.containers["bare"] = Container{.types = {{"Cab"}}};
  });
  load();
  EXPECT_EQ(engine.calls("CreateParceler"),
            (std::vector<std::string>{"CreateParceler " + folder() + " plain .vdb,.v",
                                      "CreateParceler " + folder() + " plain -",
                                      "CreateParceler (none) bare .vdb,.v"}));
  EXPECT_EQ(ic_qavi_archives(), (std::vector<std::string>{"Cab", "Rar"}));
}

// Two files fail at the questions about the file itself and drop out of IDEList. Three containers
// fail at later stages and keep their place there, losing only the archive types that could not be
// read. "main.vdb" comes last to show that the loop reached the end.
TEST_F(DataLoadTest, FailuresWhileListingSkipOnlyWhatTheyConcern) {
  engine.change([&](Script& s) {
    s.dataFiles = {DataFile{.name = path("unnamed.vdb"), .nameResult = QAVI_E_FAIL},
                   DataFile{.name = path("stateless.vdb"), .stateResult = QAVI_E_FAIL},
                   DataFile{path("nolist.v"), kQaviDataTypeContainer},
                   DataFile{path("nocount.v"), kQaviDataTypeContainer},
                   DataFile{path("items.v"), kQaviDataTypeContainer},
                   DataFile{path("main.vdb")}};
    s.containers[folder() + "nolist"] = Container{.listResult = QAVI_PARCEL_E_INVALID, .types = {{"Lost"}}};
    s.containers[folder() + "nocount"] = Container{.countResult = QAVI_PARCEL_E_INVALID, .types = {{"Lost"}}};
    // The first type fails when it is fetched and the second when its name is asked for. The third
    // must still be reached, so neither failure may end the walk through the types.
    s.containers[folder() + "items"] =
        Container{.types = {ArchiveType{"Skipped", QAVI_PARCEL_E_INVALID},
                            ArchiveType{"Unnamed", 0, QAVI_PARCEL_E_INVALID}, ArchiveType{"Kept"}}};
  });
  auto version = load();
  ASSERT_TRUE(version);
  EXPECT_EQ(*version->find("IDEList"),
            platform::Value(platform::Array{"nolist.v", "nocount.v", "items.v", "main.vdb"}));
  EXPECT_EQ(ic_qavi_archives(), std::vector<std::string>{"Kept"});
  EXPECT_EQ(syslog.count("ic_qavi_reset: GetName/State/Data/Type failed"), 2u);
  for (const char* line :
       {"ic_qavi_reset: CreateParcelArchList failed", "ic_qavi_reset: GetArchiveTypeCount failed",
        "ic_qavi_reset: GetNextArchiveType failed", "ic_qavi_reset: GetOptionName failed"})
    EXPECT_EQ(syslog.count(line), 1u) << line;
  EXPECT_EQ(engine.liveObjects(), 2) << "every item, list and container released";
}

// What reaches an observer of the corrupted-data notification, up to a
// sentinel posted after the load.
class CorruptedDataTest : public DataLoadTest {
 protected:
  // The sentinel is posted only after load() has returned, so its arrival marks the point where
  // the load's own posts should have been received. That lets a test for no announcement finish
  // without waiting for a fixed time.
  std::vector<platform::Value> postedDuringLoad() {
    auto& center = platform::DistributedNotificationCenter::shared();
    auto corrupted =
        center.addObserver(platform::NotificationFilter(std::string(scanserver::kCorruptedIDEEvent)),
                           [this](const platform::Notification& n) {
                             platform::MutexLock lock(mutex_);
                             posts_.push_back(n.userInfo);
                             EXPECT_TRUE(n.object.empty());
                           });
    auto sentinel = center.addObserver(platform::NotificationFilter("com.quarix.test.sentinel"),
                                       [this](const platform::Notification&) {
                                         platform::MutexLock lock(mutex_);
                                         sentinelSeen_ = true;
                                         seen_.notifyAll();
                                       });
    load();
    center.post("com.quarix.test.sentinel");
    // Declared after both observers, so it is released before they are destroyed. The returned
    // copy of posts_ is made while it is still held.
    platform::MutexLock lock(mutex_);
    // One fixed deadline for the whole loop: a wake-up without the sentinel goes back to waiting
    // but does not extend the 60 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Testing the flag before waiting covers a sentinel that arrived before this thread took the
    // mutex. After a timeout the expectation below fails, and the posts received so far are still
    // returned.
    while (!sentinelSeen_)
      if (!seen_.waitUntil(mutex_, deadline)) break;
    EXPECT_TRUE(sentinelSeen_);
    return posts_;
  }
  // The good file stands between the two failed ones, so the expected "a.vdb, b.vdb" also shows
  // that it is skipped without leaving a gap in the joined text.
  void failTwoFiles() {
    engine.change([&](Script& s) {
      s.dataFiles = {DataFile{.name = path("a.vdb"), .state = kQaviDataStateFailed},
                     DataFile{path("main.vdb")},
                     DataFile{.name = path("b.vdb"), .state = kQaviDataStateFailed}};
    });
  }
  // Must be called before postedDuringLoad(), since the product version is needed when the load
  // posts its notification. A failed ASSERT here leaves only this helper; the test goes on.
  void writeProductInfo(platform::Dictionary info) {
    root.makeDir("/Library/Quarix Anti-Virus");
    ASSERT_TRUE(platform::plist::write(platform::systemPath("/Library/Quarix Anti-Virus/product-info.plist"),
                                       platform::Value(std::move(info)), platform::plist::Format::Xml));
  }

  // Guards what the observer callbacks share with the waiting test, as they may run on another
  // thread.
  platform::Mutex mutex_;
  platform::CondVar seen_;
  std::vector<platform::Value> posts_ QX_GUARDED_BY(mutex_);
  bool sentinelSeen_ QX_GUARDED_BY(mutex_) = false;
};

TEST_F(CorruptedDataTest, FailedFilesAreAnnouncedWithTheProductVersion) {
  failTwoFiles();
  writeProductInfo({{"ProductVersion", "9.4.2"}});
  EXPECT_EQ(postedDuringLoad(), (std::vector<platform::Value>{platform::Dictionary{
                                    {"idelist", "a.vdb, b.vdb"}, {"version", "9.4.2"}}}));
}

// With no product information file at all, a version is still sent, in contrast to a file that
// lacks the entry.
TEST_F(CorruptedDataTest, WithoutProductInformationTheVersionIsTheBuiltInOne) {
  failTwoFiles();
  EXPECT_EQ(postedDuringLoad(), (std::vector<platform::Value>{platform::Dictionary{
                                    {"idelist", "a.vdb, b.vdb"}, {"version", "9.1.0"}}}));
}

// The file exists but has no "ProductVersion". The built-in version does not step in here; the
// "version" key is left out altogether.
TEST_F(CorruptedDataTest, ProductInformationWithoutItsVersionGivesOnlyTheList) {
  failTwoFiles();
  writeProductInfo({{"Product", "he"}});
  EXPECT_EQ(postedDuringLoad(),
            (std::vector<platform::Value>{platform::Dictionary{{"idelist", "a.vdb, b.vdb"}}}));
}

// An empty result means something only because postedDuringLoad() also checks that the sentinel
// arrived.
TEST_F(CorruptedDataTest, NothingIsAnnouncedWhenNoFileFailed) {
  engine.change([&](Script& s) { s.dataFiles = {DataFile{path("main.vdb")}}; });
  EXPECT_TRUE(postedDuringLoad().empty());
}

}  // namespace
