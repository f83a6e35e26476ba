/*
 * Drives the engine's binary interfaces as a host program would, through function tables and
 * reference counts. The objects come back as void pointers, so each test casts the table to the
 * type that belongs to the requested interface id, and each reference obtained has to be released.
 * Accumulated threats link several tests: a sweep with ThreatAccumulation on stores them, an
 * enumerator lists them, and the clean-up helper works on the one selected. The last test uses
 * separate probe processes, because it needs data sets of its own.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/engine/EngineTestSupport.h"

namespace engine_test {
namespace {

using enginefixture::EngineObject;
using enginefixture::SweepOutcome;

const std::string kDisinfect(enginefixture::kDisinfectMarker);

// Adapts lseek to the table's signature: a 32-bit offset goes in, a 64-bit position comes out, and
// a failure stays -1.
int64_t hostSeek(int fd, int32_t offset, int whence) { return ::lseek(fd, offset, whence); }

// The file functions the container calls use to open and read files; members not set here stay
// zero.
QaviFileAccess hostAccess() {
  QaviFileAccess access{};
  access.tag = kQaviFileAccessTag;
  access.open = VENG_open;
  access.read = VENG_read;
  access.seek = hostSeek;
  access.close = VENG_close;
  return access;
}

// The option names of a type-3 file's archive types, through the container calls.
std::vector<std::string> archiveNames(const std::string& directory, const std::string& base, bool extensions,
                                      uint16_t* created = nullptr) {
  const auto& library = LoadedEngine::library();
  QaviParcelOptions options{kQaviParcelOptionsTag, {0, 0, 0}, {".vdb", ".v"}};
  // With both extensions null the base name has to match the file name as it stands.
  if (!extensions) options.extensions[0] = options.extensions[1] = nullptr;
  const QaviFileAccess access = hostAccess();
  void* container = nullptr;
  const uint16_t made =
      library.createParceler(&container, &IID_IParceler, directory.c_str(), base.c_str(), &options, &access);
  // Stored before the early return, so a caller can tell why the list came back empty.
  if (created) *created = made;
  std::vector<std::string> names;
  if (made != 0) return names;
  void* list = nullptr;
  // A container without an archinfo section ends up here with no list: names stays empty although
  // created is 0.
  if (library.createParcelArchList(&list, &IID_IParcArchList, container, "archinfo") == 0) {
    const auto* l = reinterpret_cast<const QaviParcArchListVtbl*>(static_cast<QaviUnknown*>(list)->lpVtbl);
    uint16_t count = 0;
    EXPECT_EQ(l->GetArchiveTypeCount(list, &count), 0);
    for (uint16_t i = 0; i < count; ++i) {
      void* item = nullptr;
      EXPECT_EQ(l->GetNextArchiveType(list, &IID_IParcArchInfo, &item), 0);
      const auto* a = reinterpret_cast<const QaviParcArchInfoVtbl*>(static_cast<QaviUnknown*>(item)->lpVtbl);
      char name[32] = {};
      EXPECT_EQ(a->GetOptionName(item, name, sizeof name), 0);
      names.push_back(name);
      // The name has been copied, so the item's reference can go before the next one is fetched.
      a->Release(item);
    }
    void* none = &none;
    EXPECT_NE(l->GetNextArchiveType(list, &IID_IParcArchInfo, &none), 0) << "no item past the count";
    l->Release(list);
  }
  static_cast<QaviUnknown*>(container)->lpVtbl->Release(container);
  return names;
}

// Covers the listing itself and then each way it can fail, telling a file that is not found from
// one that is found but invalid.
TEST(EngineInterfaces, ArchiveTypesAreListedThroughTheContainersOfTypeThreeFiles) {
  const std::string folder = enginefixture::dataFolder(LoadedEngine::root()).string() + "/";
  EXPECT_EQ(archiveNames(folder, "quarix-archives", true), (std::vector<std::string>{"Zip", "GZip", "Tar"}));

  // A type-3 file without an extension: the first attempt fails, the second without extensions finds it.
  testkit::TempDir dir("engine-parcel");
  // Each archinfo line ends with the option name, the only part archiveNames returns. The
  // temporary stream closes at the end of this statement, so the file is complete before it is
  // read.
  std::ofstream(dir.path() / "plain-name", std::ios::binary)
      << vdl::encodeContainer({{"other", "x"}, {"archinfo", "zip Zip\nseven SevenZip\n"}});
  uint16_t created = 0;
  EXPECT_TRUE(archiveNames(dir.path().string() + "/", "plain-name", true, &created).empty());
  EXPECT_EQ(created, QAVI_PARCEL_E_NOTFOUND);
  EXPECT_EQ(archiveNames(dir.path().string() + "/", "plain-name", false),
            (std::vector<std::string>{"Zip", "SevenZip"}));

  // The file begins like a container but has no valid body, so the answer must be invalid and not
  // "not found".
  std::ofstream(dir.path() / "broken.v", std::ios::binary) << "QXVC1 but not really";
  EXPECT_TRUE(archiveNames(dir.path().string() + "/", "broken", true, &created).empty());
  EXPECT_EQ(created, QAVI_PARCEL_E_INVALID);

  std::ofstream(dir.path() / "nosection.v", std::ios::binary) << vdl::encodeContainer({{"other", "x"}});
  EXPECT_TRUE(archiveNames(dir.path().string() + "/", "nosection", true, &created).empty());
  EXPECT_EQ(created, 0) << "made, but without an archinfo section the list cannot be";

  // Only the tag is wrong: folder, base name and extension point at a file that exists, so the tag
  // alone must cause the refusal.
  QaviParcelOptions wrongTag{0x1234, {0, 0, 0}, {".v", nullptr}};
  const QaviFileAccess access = hostAccess();
  void* container = nullptr;
  EXPECT_EQ(LoadedEngine::library().createParceler(&container, &IID_IParceler, folder.c_str(),
                                                   "quarix-archives", &wrongTag, &access),
            QAVI_PARCEL_E_INVALID);
  void* list = nullptr;
  // Its table pointer is null, so the library has to recognise the foreign object by comparing
  // tables; a call through this one would crash.
  QaviUnknown notAContainer{nullptr};  // another object: its table is not a container's
  EXPECT_EQ(
      LoadedEngine::library().createParcelArchList(&list, &IID_IParcArchList, &notAContainer, "archinfo"),
      QAVI_PARCEL_E_INVALID);
}

// Lists the names in the order the enumerator gives them and releases every item and the
// enumerator. Reading does not empty the accumulator; only ClearThreatAccumulator does that in
// these tests.
std::vector<std::string> accumulated(EngineObject& engine) {
  void* threats = nullptr;
  EXPECT_EQ(engine.table().GetAccumulatedThreats(engine.object(), &QUARIX_IID_ENUM_QAVITHREAT, &threats),
            QAVI_S_OK);
  std::vector<std::string> names;
  const auto* t = reinterpret_cast<const QaviEnumVtbl*>(static_cast<QaviUnknown*>(threats)->lpVtbl);
  void* item = nullptr;
  uint32_t fetched = 0;
  while (t->Next(threats, 1, &item, &fetched) == QAVI_S_OK) {
    const auto* threat = reinterpret_cast<const QaviThreatVtbl*>(static_cast<QaviUnknown*>(item)->lpVtbl);
    char name[128] = {};
    threat->GetName(item, sizeof name, name, nullptr);
    names.push_back(name);
    threat->Release(item);
  }
  t->Release(threats);
  return names;
}

// The first sweep runs before the option is set and leaves nothing behind. The same file swept
// twice appears twice, so entries are not merged by name or path.
TEST(EngineInterfaces, TheAccumulatorKeepsDetectionsUntilCleared) {
  testkit::TempDir dir("engine-accumulator");
  const auto threat = enginefixture::writeFile(dir.path() / "t", enginefixture::kThreatMarker);
  const auto other = enginefixture::writeFile(dir.path() / "d", kDisinfect);
  EngineObject engine(LoadedEngine::library());
  engine.sweepFile(threat);
  EXPECT_TRUE(accumulated(engine).empty()) << "off by default";
  ASSERT_EQ(engine.set("ThreatAccumulation", "1"), QAVI_S_OK);
  engine.sweepFile(threat);
  engine.sweepFile(other);
  engine.sweepFile(dir.path() / "d");
  EXPECT_EQ(accumulated(engine), (std::vector<std::string>{"Quarix-Test-Threat", "Quarix-Test-Disinfectable",
                                                           "Quarix-Test-Disinfectable"}));
  EXPECT_EQ(engine.table().ClearThreatAccumulator(engine.object()), QAVI_S_OK);
  EXPECT_TRUE(accumulated(engine).empty());
  EngineObject another(LoadedEngine::library());
  EXPECT_TRUE(accumulated(another).empty()) << "kept per engine object";
}

// Holds one reference to the engine's clean-up interface for its lifetime and releases it in the
// destructor; a copy would release it a second time. Selection comes first: the items describe the
// threat selected last.
struct Helper {
  void* face = nullptr;
  const QaviCleanupHelperVtbl* t = nullptr;
  explicit Helper(EngineObject& engine) {
    EXPECT_EQ(engine.table().QueryInterface(engine.object(), &QUARIX_IID_CLEANUP_HELPER, &face), QAVI_S_OK);
    t = reinterpret_cast<const QaviCleanupHelperVtbl*>(static_cast<QaviUnknown*>(face)->lpVtbl);
  }
  ~Helper() { t->Release(face); }
  // Selects the first accumulated threat.
  QAVI_RESULT selectFirst(EngineObject& engine) {
    void* threats = nullptr;
    engine.table().GetAccumulatedThreats(engine.object(), &QUARIX_IID_ENUM_QAVITHREAT, &threats);
    const auto* e = reinterpret_cast<const QaviEnumVtbl*>(static_cast<QaviUnknown*>(threats)->lpVtbl);
    void* threat = nullptr;
    uint32_t fetched = 0;
    // On an empty accumulator Next does not return QAVI_S_OK, and that code goes back to the
    // caller with nothing selected.
    QAVI_RESULT r = e->Next(threats, 1, &threat, &fetched);
    if (r == QAVI_S_OK) {
      r = t->SelectThreat(face, &QUARIX_IID_QAVITHREAT, threat);
      // The items are read after this release, so the helper cannot depend on the caller's
      // reference.
      static_cast<QaviUnknown*>(threat)->lpVtbl->Release(threat);
    }
    e->Release(threats);
    return r;
  }
  // Asks for the size with a null buffer, then fetches the bytes. Size starts at 99 so that a call
  // that leaves it unset does not pass for an empty item. Text items come back with their
  // terminating zero included.
  std::string item(uint32_t number) {
    uint32_t size = 99;
    EXPECT_EQ(t->GetItem(face, number, nullptr, 0, &size), QAVI_S_OK);
    std::string bytes(size, '\0');
    if (size > 0) {
      EXPECT_EQ(t->GetItem(face, number, bytes.data(), size, &size), QAVI_S_OK);
    }
    return bytes;
  }
};

// Follows a disinfectable threat from detection to a clean file: sweep, select, read the four
// items, cut the stated range out and sweep again. The XML and the byte code must name the same
// range.
TEST(EngineInterfaces, CleanUpItemsSayWhereADisinfectableMarkerLiesAndCleaningMakesTheFileClean) {
  testkit::TempDir dir("engine-cleanup");
  // "header text " is 12 characters long, which is the offset expected in the XML.
  const std::string before = "header text ", after = " trailer";
  const auto path = enginefixture::writeFile(dir.path() / "infected", before + kDisinfect + after);
  EngineObject engine(LoadedEngine::library());
  ASSERT_EQ(engine.set("ThreatAccumulation", "1"), QAVI_S_OK);
  SweepOutcome outcome = engine.sweepFile(path);
  ASSERT_EQ(outcome.result, QAVI_S_THREAT_FOUND);
  EXPECT_EQ(outcome.found[0].disinfectable, 1);

  Helper helper(engine);
  uint32_t size = 0;
  EXPECT_EQ(helper.t->GetItem(helper.face, 1, nullptr, 0, &size), QAVI_E_UNEXPECTED)
      << "nothing selected yet";
  // &size serves only as a non-null object pointer; the interface id alone must lead to the
  // refusal.
  EXPECT_EQ(helper.t->SelectThreat(helper.face, &QUARIX_IID_SWEEPRESULTS, &size), QAVI_E_NOINTERFACE);
  ASSERT_EQ(helper.selectFirst(engine), QAVI_S_OK);
  const std::string xml = helper.item(kQaviCleanupXml);
  EXPECT_EQ(xml, "<cleanup version=\"1\"><threat name=\"Quarix-Test-Disinfectable\"/><file path=\"" +
                     path.string() + "\"/><remove offset=\"12\" length=\"" +
                     std::to_string(kDisinfect.size()) + "\"/></cleanup>" + std::string(1, '\0'));
  EXPECT_EQ(helper.item(kQaviCleanupModule), std::string("quarix-marker") + std::string(1, '\0'));
  EXPECT_EQ(helper.item(kQaviCleanupFunction), std::string("remove-range") + std::string(1, '\0'));
  const std::string code = helper.item(kQaviCleanupByteCode);
  ASSERT_EQ(code.size(), 12u);
  uint64_t offset = 0;
  uint32_t length = 0;
  // The byte code is an 8-byte offset followed by a 4-byte length, 12 bytes without padding.
  // memcpy reads them from a buffer that need not be aligned.
  std::memcpy(&offset, code.data(), 8);
  std::memcpy(&length, code.data() + 8, 4);
  EXPECT_EQ(offset, before.size());
  EXPECT_EQ(length, kDisinfect.size());
  char tiny[4];
  EXPECT_EQ(helper.t->GetItem(helper.face, kQaviCleanupXml, tiny, sizeof tiny, &size),
            QAVI_E_BUFFER_TOO_SMALL);
  // Even a refused call reports the size needed, so a caller can allocate and try again.
  EXPECT_EQ(size, xml.size());
  // The items are numbered 1 to 4, so 5 is the first number out of range.
  EXPECT_EQ(helper.t->GetItem(helper.face, 5, nullptr, 0, &size), QAVI_E_INVALIDARG);

  // What a clean daemon does with it: cut the range out; the file is clean again.
  std::string content = before + kDisinfect + after;
  content.erase(offset, length);
  enginefixture::writeFile(path, content);
  EXPECT_EQ(engine.sweepFile(path).result, QAVI_S_OK);
  EXPECT_EQ(content, before + after);

  // The name the host gives the sweep is escaped as an attribute value.
  engine.table().ClearThreatAccumulator(engine.object());
  {
    enginefixture::writeFile(path, before + kDisinfect + after);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The XML must show the name passed here and not the file's real path. A raw newline in an
    // attribute would be read back as a space, hence &#10;, while the single quote may stay
    // because the value stands in double quotes.
    engine.sweepDescriptor(fd, (before + kDisinfect + after).size(), "/a \"b\" & <c>\n'd");
    ::close(fd);
    ASSERT_EQ(helper.selectFirst(engine), QAVI_S_OK);
    EXPECT_NE(helper.item(kQaviCleanupXml).find("<file path=\"/a &quot;b&quot; &amp; &lt;c&gt;&#10;'d\"/>"),
              std::string::npos);
  }

  // A threat that cannot be cut out has no clean-up data.
  engine.table().ClearThreatAccumulator(engine.object());
  engine.sweepFile(enginefixture::writeFile(dir.path() / "other", enginefixture::kThreatMarker));
  ASSERT_EQ(helper.selectFirst(engine), QAVI_S_OK);
  // Selecting such a threat succeeds; each item then has size 0, which is how a caller learns that
  // there is nothing to cut out.
  for (uint32_t item = 1; item <= 4; ++item) EXPECT_EQ(helper.item(item), "") << item;
}

// The context is another interface of the same engine object, so what is set on it acts on that
// object's next buffer sweep and is used up by it. Unknown property names are refused.
TEST(EngineInterfaces, TheScanContextSetsTheNextBufferSweepsUrlAndReadOnly) {
  EngineObject engine(LoadedEngine::library());
  ASSERT_EQ(engine.set("ThreatAccumulation", "1"), QAVI_S_OK);
  void* context = nullptr;
  ASSERT_EQ(engine.table().QueryInterface(engine.object(), &QUARIX_IID_SCAN_CONTEXT, &context), QAVI_S_OK);
  const auto* c = reinterpret_cast<const QaviScanContextVtbl*>(static_cast<QaviUnknown*>(context)->lpVtbl);
  // The out pointer may be null for the accepted interface id.
  EXPECT_EQ(c->SelectProperties(context, &QUARIX_IID_QAVIPROPERTIES, nullptr), QAVI_S_OK);
  void* out = nullptr;
  EXPECT_EQ(c->SelectProperties(context, &QUARIX_IID_QAVISTREAM2, &out), QAVI_E_NOINTERFACE);
  EXPECT_EQ(c->SetText(context, "Genes/Extn/Url", "https://www.Quarix-AntiVirus-Test-Url.invalid/page"),
            QAVI_S_OK);
  EXPECT_EQ(c->SetNumber(context, "Disinfect", 0), QAVI_S_OK);
  EXPECT_EQ(c->SetNumber(context, "ReadOnly", 1), QAVI_S_OK);
  EXPECT_EQ(c->SetNumber(context, "Colour", 1), QAVI_E_NOT_SUPPORTED);
  EXPECT_EQ(c->SetText(context, "Genes/Extn/Other", "x"), QAVI_E_NOT_SUPPORTED);

  // The content is harmless, so the detection can only come from the URL set above.
  SweepOutcome url = engine.sweepBuffer("<html>harmless page</html>");
  EXPECT_EQ(url.result, QAVI_S_THREAT_FOUND);
  ASSERT_EQ(url.found.size(), 1u);
  EXPECT_EQ(url.found[0].name, enginefixture::kUrlName);
  EXPECT_EQ(engine.sweepBuffer("<html>harmless page</html>").result, QAVI_S_OK)
      << "properties serve one sweep";

  // Read-only: the threat is found, but there is nothing to clean.
  engine.table().ClearThreatAccumulator(engine.object());
  // Has to be set again, because the earlier sweep used up the first setting.
  c->SetNumber(context, "ReadOnly", 1);
  SweepOutcome readOnly = engine.sweepBuffer(kDisinfect);
  EXPECT_EQ(readOnly.result, QAVI_S_THREAT_FOUND);
  EXPECT_EQ(readOnly.found[0].disinfectable, 0);
  {
    Helper helper(engine);
    ASSERT_EQ(helper.selectFirst(engine), QAVI_S_OK);
    EXPECT_EQ(helper.item(kQaviCleanupXml), "");
  }
  c->Release(context);
}

// RTLD_DEFAULT searches the global symbol scope, so the lookup succeeds only if the helper is
// already loaded with its symbols visible there.
TEST(EngineInterfaces, TheScriptHelperBesideTheEngineIsFoundByName) {
  EXPECT_NE(::dlsym(RTLD_DEFAULT, "PerformPythonCleanup"), nullptr) << "loaded with the engine";
  int a = 0;
  EXPECT_EQ(PythonCleanup(&a, &a, &a, 0, &a, &a), 22);
}

// Expiry changes the load result to a success code that carries a warning and turns a clean sweep
// into the error of the same number; a detection keeps its usual code. The file lines stay at
// state 0, because expiry concerns the set and not a single file.
TEST(EngineInterfaces, ExpiredDataStillFindThreatsAndCleanFilesGetTheOutdatedCode) {
  testkit::SandboxRoot root;
  enginefixture::installEngine(root);
  enginefixture::installTestSet(root, [](vdl::CompileOptions& o) { o.expires = vdl::Date{2020, 1, 31}; });
  const auto clean = enginefixture::writeFile(root.path() / "files/clean", "nothing here");
  const auto threat = enginefixture::writeFile(root.path() / "files/threat", enginefixture::kThreatMarker);
  EXPECT_EQ(
      runProbe(root, {clean.string(), threat.string()}),
      (std::vector<std::string>{"load 0x0004021e", "file quarix-test.vdb 0 0", "file quarix-archives.v 3 0",
                                "sweep clean 0x8004021e", "sweep threat 0x00040203 Quarix-Test-Threat"}));
  // Both codes end in 0x21e, which is 2 * 256 + 30 = 542; only the bits above differ.
  EXPECT_EQ(QAVI_E_DATA_OUTDATED & 0xFFF, 542);
  EXPECT_EQ(QAVI_S_DATA_OUTDATED & 0xFFF, 542);

  // A date still to come changes nothing; nor does the shipped set, which has none.
  testkit::SandboxRoot later;
  enginefixture::installEngine(later);
  const vdl::Manifest manifest = enginefixture::installTestSet(later, [](vdl::CompileOptions& o) {
    o.expires = vdl::Date{2999, 1, 1};
  });
  const auto laterClean = enginefixture::writeFile(later.path() / "files/clean", "nothing here");
  // Only the last probe line is compared, which is the sweep; with an expired set it would be
  // 0x8004021e.
  EXPECT_EQ(runProbe(later, {laterClean.string()}).back(), "sweep clean 0x00000000");
  EXPECT_FALSE(
      vdl::parseManifest(std::string(std::istreambuf_iterator<char>(
                                         std::ifstream(std::string(QUARIX_TESTSET_MANIFEST)).rdbuf()),
                                     std::istreambuf_iterator<char>()))
          ->expires);
}

}  // namespace
}  // namespace engine_test
