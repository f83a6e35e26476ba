/*
 * Tests the signature validator on files, running processes and bundle folders. Program supplies a
 * signed copy of the test child that can be altered or signed by another chain; Bundle builds a
 * folder with a resource table that a case can then change. Diagnostics lines land in a
 * RecordingLog and system-log lines in a file, so tests compare both the verdict and what was
 * reported. The resource walk depends on the system version, which its tests set with a scoped
 * override.
 */
#include "support/codesign/QMESigningValidator.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>

#include "platform/codec/Hex.h"
#include "platform/codec/UniqueFd.h"
#include "platform/codesign/CodesignTestSupport.h"
#include "platform/codesign/DetachedSignature.h"
#include "platform/codesign/SecStatus.h"
#include "platform/plist/Plist.h"
#include "platform/system/OsVersion.h"
#include "platform/system/Spawn.h"
#include "support/codesign/CallerCheck.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

namespace fs = std::filesystem;
namespace cs = platform::codesign;
using support::QMESigningValidator;

// Keeps one entry per diagnostics call, so an empty text still counts as a line.
struct RecordingLog : support::SigningLog {
  std::vector<std::string> lines;
  void diagnostics(std::string_view text) override { lines.emplace_back(text); }
};

using codesigntest::readFile;
using codesigntest::writeFile;

// System-log lines of the test program go to one file (set before any logging).
class SyslogFile : public ::testing::Environment {
 public:
  // The process id keeps test programs that run at the same time from sharing a file.
  static fs::path path() {
    return fs::temp_directory_path() / ("quarix-validator-syslog-" + std::to_string(getpid()));
  }
  void SetUp() override { setenv("QUARIX_SYSLOG_FILE", path().c_str(), 1); }
  void TearDown() override { fs::remove(path()); }
  static std::string text() { return readFile(path()); }
};
// GoogleTest owns the environment and deletes it. The constant is there so that registration
// happens during static initialisation, before the tests run.
const auto* const kSyslog = ::testing::AddGlobalTestEnvironment(new SyslogFile);

// A signed copy of the test program (signed by the build's development chain).
struct Program {
  testkit::TempDir dir;
  fs::path path = dir.path() / "child";
  // Tampering changes the program after its signature was copied, so the two no longer match. A
  // foreign program is signed anew by another chain: its signature is intact but its signer is the
  // wrong one.
  explicit Program(bool tamper = false, bool foreign = false) {
    fs::copy_file(codesigntest::testChildPath(), path);
    // The signature lies beside the program, under the same name plus ".qsig".
    fs::copy_file(codesigntest::testChildPath() + ".qsig", path.string() + ".qsig");
    if (tamper) {
      size_t at = readFile(path).find("QUARIX-CODESIGN-TAMPER-MARKER-0");
      codesigntest::flipByte(path, at + 30);  // '0' becomes '1'
    }
    if (foreign) {
      EXPECT_TRUE(
          cs::signCode(path.string(), "com.quarix.codesign-test-child", codesigntest::Chains::get().foreign));
    }
  }
};

// For texts that must compile; the null case is tested on init() directly.
std::unique_ptr<QMESigningValidator> make(const std::vector<std::string>& texts,
                                          const std::shared_ptr<RecordingLog>& log) {
  auto validator = QMESigningValidator::init(texts, log);
  EXPECT_TRUE(validator);
  return validator;
}

// The order matters because log lines name a requirement by its index.
TEST(SigningValidatorTest, InitCompilesInOrderAndRefusesABadText) {
  auto log = std::make_shared<RecordingLog>();
  auto validator =
      make({QMESigningValidator::publisherRequirement(), QMESigningValidator::kAppleRequirement}, log);
  EXPECT_EQ(validator->requirement_count(), 2u);
  EXPECT_EQ(validator->requirements()[1]->text(), "anchor apple");
  EXPECT_TRUE(log->lines.empty());
  // The good text at index 0 doesn't save the list: the bad one at index 1 makes the result null,
  // and the line carries that 1.
  EXPECT_FALSE(QMESigningValidator::init({"anchor apple", "anchor bogus"}, log));
  EXPECT_EQ(log->lines, std::vector<std::string>{"Unable to construct requirements for 'anchor bogus' (1)"});
}

// With no requirements, existence alone decides, for paths and for pids.
TEST(SigningValidatorTest, EmptyValidatorPassesEveryExistingItem) {
  auto log = std::make_shared<RecordingLog>();
  auto validator = make({}, log);
  testkit::TempDir dir;
  writeFile(dir.path() / "unsigned", "x");
  EXPECT_TRUE(validator->validatePath((dir.path() / "unsigned").string()));
  EXPECT_FALSE(validator->validatePath((dir.path() / "missing").string()));
  EXPECT_TRUE(validator->validatePid(getpid()));
  // A pid far above what systems hand out, so no process has it.
  EXPECT_FALSE(validator->validatePid(0x7ffffff0));
  EXPECT_TRUE(log->lines.empty());
}

// How the program is spoiled, the expected verdict, and the result code expected in the log.
struct PathCase {
  const char* name;
  bool tamper, foreign, removeSignature;
  bool valid;
  int loggedResult;  // 0: the collected text is empty
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class SigningValidatorPathTest : public ::testing::TestWithParam<PathCase> {};

// A refused path must leave exactly one log entry, whose text depends on why it was refused; a
// passed one must leave none.
TEST_P(SigningValidatorPathTest, ChecksAgainstThePublisherRequirement) {
  const auto& c = GetParam();
  testkit::SandboxRoot sandbox;
  Program program(c.tamper, c.foreign);
  if (c.removeSignature) fs::remove(program.path.string() + ".qsig");
  auto log = std::make_shared<RecordingLog>();
  auto validator = make({QMESigningValidator::publisherRequirement()}, log);
  EXPECT_EQ(validator->validatePath(program.path.string()), c.valid);
  if (c.valid) {
    EXPECT_TRUE(log->lines.empty());
  } else {
    // The (0) is the index of the only requirement. A tampered program at /t/child gives "Validity
    // check failed: (0) -67061 for '/t/child'" and a line break.
    std::string expected = c.loggedResult ? "Validity check failed: (0) " + std::to_string(c.loggedResult) +
                                                " for '" + program.path.string() + "'\n"
                                          : "";
    EXPECT_EQ(log->lines, std::vector<std::string>{expected});
  }
}

// "foreign" expects 0 because its signature is sound and merely fails the requirement, which the
// validator doesn't put into the text. The tampered and unsigned programs fail for other reasons,
// so their codes are logged.
INSTANTIATE_TEST_SUITE_P(
    Programs, SigningValidatorPathTest,
    ::testing::Values(PathCase{"signed", false, false, false, true, 0},
                      PathCase{"tampered", true, false, false, false, cs::errSecCSSignatureFailed},
                      PathCase{"foreign", false, true, false, false, 0},
                      PathCase{"unsigned", false, false, true, false, cs::errSecCSUnsigned}));

// An open file is checked as it was opened: replacing the path afterwards
// (with a tampered copy, or the tampered copy with the signed program)
// changes nothing for the descriptor; a folder or a bad descriptor is no file.
TEST(SigningValidatorTest, AnOpenFileIsCheckedAsOpenedWhateverItsPathHoldsLater) {
  testkit::SandboxRoot sandbox;
  auto log = std::make_shared<RecordingLog>();
  auto validator = make({QMESigningValidator::publisherRequirement()}, log);
  // The first round opens the signed program and puts a tampered one in its place; the second does
  // the reverse. The two together show that neither check merely repeats a fixed answer.
  for (const bool openSigned : {true, false}) {
    Program program(!openSigned);
    Program other(openSigned);
    platform::UniqueFd fd(::open(program.path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    // The rename gives the path a new file, while the descriptor stays with the old one. The
    // signature beside the path isn't moved, but both programs started with a copy of the same
    // one.
    fs::rename(other.path, program.path);
    // The two checks must disagree: in the first round the descriptor passes and the path fails,
    // in the second the other way round.
    EXPECT_EQ(validator->validateFile(program.path.string(), fd.get()), openSigned);
    EXPECT_EQ(validator->validatePath(program.path.string()), !openSigned);
  }
  // The path itself holds a good program here, so the two refusals that follow can come only from
  // the descriptor.
  Program program;
  platform::UniqueFd folder(::open(program.dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_FALSE(validator->validateFile(program.path.string(), folder.get()));
  EXPECT_FALSE(validator->validateFile(program.path.string(), -1));
}

// The program fails "anchor apple" at index 0 and meets the publisher requirement at index 1. One
// match is enough, and the earlier mismatch leaves no trace in the log.
TEST(SigningValidatorTest, SecondRequirementMetPassesWithoutALine) {
  testkit::SandboxRoot sandbox;
  Program program;
  auto log = std::make_shared<RecordingLog>();
  auto validator = make({"anchor apple", QMESigningValidator::publisherRequirement()}, log);
  EXPECT_TRUE(validator->validatePath(program.path.string()));
  EXPECT_TRUE(log->lines.empty());
}

// `logged` is separate from `valid` because a process can be refused without a line.
struct ProcessCase {
  const char* name;
  bool tamper, foreign;
  bool valid;
  bool logged;
};

void PrintTo(const ProcessCase& c, std::ostream* os) { *os << c.name; }

class SigningValidatorProcessTest : public ::testing::TestWithParam<ProcessCase> {};

// Runs the program as a child and checks it by pid, once with a validator of its own and once
// through the default caller check, which must agree.
TEST_P(SigningValidatorProcessTest, ChecksARunningProcess) {
  const auto& c = GetParam();
  testkit::SandboxRoot sandbox;
  Program program(c.tamper, c.foreign);
  platform::SpawnOptions options;
  options.path = program.path.string();
  options.pipeStdin = options.pipeStdout = true;
  auto child = platform::ChildProcess::spawn(options);
  ASSERT_TRUE(child);
  // The child's first line shows that it is up and running before its pid is checked.
  ASSERT_TRUE(child->readStdoutLine(std::chrono::seconds(60)));
  auto log = std::make_shared<RecordingLog>();
  auto validator = make({QMESigningValidator::publisherRequirement()}, log);
  EXPECT_EQ(validator->validatePid(child->pid()), c.valid);
  // What a server's caller check answers for the same peer.
  EXPECT_EQ(support::SigningCallerCheck().isTrustedCaller(child->pid()), c.valid);
  // `log` belongs to the local validator alone. The default caller check goes through the shared
  // validator, so its lines don't show up here.
  if (c.logged) {
    // -67061 is errSecCSSignatureFailed. The pid check writes its line without a requirement
    // index, unlike the path check.
    EXPECT_EQ(log->lines, std::vector<std::string>{"Failed to validate requirements on pid " +
                                                   std::to_string(child->pid()) + ": -67061"});
  } else {
    EXPECT_TRUE(log->lines.empty());
  }
  // The child is expected to end once its input is closed; waiting for it leaves no process
  // behind.
  child->closeStdin();
  EXPECT_TRUE(child->wait(std::chrono::seconds(60)));
}

// Only the tampered process is logged: its signature is broken, while the foreign one just doesn't
// meet the requirement.
INSTANTIATE_TEST_SUITE_P(Processes, SigningValidatorProcessTest,
                         ::testing::Values(ProcessCase{"signed", false, false, true, false},
                                           ProcessCase{"tampered", true, false, false, true},
                                           ProcessCase{"foreign", false, true, false, false}));

TEST(SigningValidatorTest, SharedValidatorHoldsThePublisherRequirement) {
  testkit::SandboxRoot sandbox;
  const QMESigningValidator* shared = QMESigningValidator::quarixRequirements();
  ASSERT_NE(shared, nullptr);
  // The same pointer again: the validator is made once, not for each call.
  EXPECT_EQ(shared, QMESigningValidator::quarixRequirements());
  ASSERT_EQ(shared->requirement_count(), 1u);
  EXPECT_EQ(shared->requirements()[0]->text(), QMESigningValidator::publisherRequirement());
  // Both programs go through the static helper, so the verdicts come from the shared validator and
  // not from one made by the test.
  Program signedProgram, tampered(true);
  EXPECT_TRUE(QMESigningValidator::isSignedCodeValid(signedProgram.path.string()));
  EXPECT_FALSE(QMESigningValidator::isSignedCodeValid(tampered.path.string()));
  EXPECT_FALSE(QMESigningValidator::isSignedProcessValid(getpid()));  // the test program is not signed
}

// Checks on background threads may still run while the process exits, after
// static objects have been destroyed: the shared validator outlives them.
void exitWithSharedValidatorState() {
  // _Exit ends the process at once with this code, in place of the 0 given to exit(). 3 means the
  // validator was still there with its one requirement, 4 that it was not.
  std::_Exit(QMESigningValidator::quarixRequirements() != nullptr &&
                     QMESigningValidator::quarixRequirements()->requirement_count() == 1
                 ? 3
                 : 4);
}

// Exit handlers and static destructors run in reverse order of registration. The handler is
// registered before the validator is made, so anything the validator had registered for its
// destruction would run first, and the handler would then find it gone.
TEST(SigningValidatorTest, SharedValidatorStaysDuringExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the validator is made after the handler
  EXPECT_EXIT(
      {
        std::atexit(exitWithSharedValidatorState);
        ASSERT_NE(QMESigningValidator::quarixRequirements(), nullptr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "");
}

TEST(SigningValidatorTest, AppleRequirementAcceptsInstalledSystemPrograms) {
  // The machine's own programs and package database, not a sandbox's.
  testkit::ScopedEnv machineRoot("QUARIX_ROOT", nullptr);
  // Without a recorded system program there is nothing to check, so the test is skipped and
  // doesn't fail.
  auto systemProgram = codesigntest::packagedSystemProgram();
  if (!systemProgram) GTEST_SKIP() << "the package database does not record /bin/sh";
  auto log = std::make_shared<RecordingLog>();
  auto apple = make({QMESigningValidator::kAppleRequirement}, log);
  EXPECT_TRUE(apple->validatePath(*systemProgram));
  Program ours;
  // Validly signed, but by the maker's chain, which "anchor apple" doesn't accept.
  EXPECT_FALSE(apple->validatePath(ours.path.string()));
}

// The digest of "abc" is a well-known SHA-1 test vector.
TEST(SigningValidatorTest, GenerateSha1) {
  auto digest = QMESigningValidator::generateSHA1("abc");
  EXPECT_EQ(platform::hexEncode(digest), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(QMESigningValidator::generateSHA1("").size(), 20u);
}

// The resource walk of systems 10.8 and older, on a bundle whose table lists
// "Resources/a.txt" (digest), "Resources/b.txt" (optional) and "Resources/c.txt"
// (a dictionary with only its hash).
struct Bundle {
  testkit::TempDir dir;
  fs::path root = dir.path() / "Tool.app";
  fs::path contents = root / "Contents";
  // The table's entries in memory. Changing them has no effect on the checker until writeTable()
  // puts them on disk.
  platform::Dictionary files2;

  Bundle() {
    writeFile(contents / "Info.plist", "");
    platform::plist::write(contents / "Info.plist",
                           platform::Value(platform::Dictionary{{"CFBundleExecutable", "Tool"}}),
                           platform::plist::Format::Xml);
    writeFile(contents / "MacOS/Tool", "binary");
    writeFile(contents / "PkgInfo", "APPL????");
    writeFile(contents / "Resources/a.txt", "A");
    writeFile(contents / "Resources/b.txt", "B");
    writeFile(contents / "Resources/c.txt", "C");
    // The two forms of entry: the bare digest here, and a dictionary with the digest under "hash"
    // for the other two files.
    files2.set("Resources/a.txt", platform::Value(sha1("A")));
    files2.set("Resources/b.txt",
               platform::Value(platform::Dictionary{{"hash", sha1("B")}, {"optional", true}}));
    files2.set("Resources/c.txt", platform::Value(platform::Dictionary{{"hash", sha1("C")}}));
  }
  static platform::Data sha1(const std::string& text) { return QMESigningValidator::generateSHA1(text); }
  // Writes the table from files2 as it stands now, replacing an earlier one. Without files2 the
  // result is what the checker reports as a version 1 signature.
  void writeTable(bool withFiles2 = true) const {
    platform::Dictionary table{{"files", platform::Dictionary{}}};
    if (withFiles2) table.set("files2", platform::Value(files2));
    fs::create_directories(contents / "_CodeSignature");
    platform::plist::write(contents / "_CodeSignature/CodeResources", platform::Value(table),
                           platform::plist::Format::Xml);
  }
};

// One change to an intact bundle and what should come of it. The two logs are separate
// expectations, since some findings go to one of them and some to both.
struct WalkCase {
  const char* name;
  std::function<void(Bundle&)> change;
  bool valid;
  std::string diagnostics;  // expected diagnostics line ("" for none); "<bundle>" stands for the bundle path
  std::string syslog;       // expected part of a system-log line ("" for none)
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class ResourceWalkTest : public ::testing::TestWithParam<WalkCase> {};

// The validator has no requirements, so the unsigned bundle gets past that step and the walk alone
// decides.
TEST_P(ResourceWalkTest, OnMountainLion) {
  const auto& c = GetParam();
  // 10.8.5 is old enough for validatePath() to run the walk; the override lasts until the end of
  // the test.
  platform::ScopedOsVersion mountainLion(platform::OsVersion{10, 8, 5});
  Bundle bundle;
  bundle.writeTable();
  // Runs after the table is written, so changed files differ from their entries. A case that
  // changes files2 must call writeTable() again.
  c.change(bundle);
  auto log = std::make_shared<RecordingLog>();
  auto validator = make({}, log);
  // All tests of the program share the file, so its size is noted here and only what is added
  // afterwards is compared.
  size_t syslogBefore = SyslogFile::text().size();
  EXPECT_EQ(validator->validatePath(bundle.root.string()), c.valid);
  std::string diagnostics = c.diagnostics;
  // Fills in the real path, known only now because the folder is temporary. 8 is the length of
  // "<bundle>", and only the first one is replaced.
  if (auto at = diagnostics.find("<bundle>"); at != std::string::npos)
    diagnostics.replace(at, 8, bundle.root.string());
  if (diagnostics.empty()) {
    // GoogleTest builds the message only when the expectation fails, so front() isn't called on an
    // empty list.
    EXPECT_TRUE(log->lines.empty()) << log->lines.front();
  } else {
    EXPECT_EQ(log->lines, std::vector<std::string>{diagnostics});
  }
  std::string newSyslog = SyslogFile::text().substr(syslogBefore);
  if (c.syslog.empty()) {
    EXPECT_EQ(newSyslog, "");
  } else {
    // Searched for as a part of the text, as the system log puts its own words around the message.
    EXPECT_NE(newSyslog.find(c.syslog), std::string::npos) << newSyslog;
  }
}

// Paths are relative to Contents, as they are in the table.
void write(Bundle& b, const char* relative, const char* text) { writeFile(b.contents / relative, text); }

// Covers changed, missing and added files, entries of an unexpected form, nested code and the
// table file itself. An added folder without files passes, and so does a missing file marked
// optional; a changed optional file doesn't, because its hash is still compared when it is there.
INSTANTIATE_TEST_SUITE_P(
    Bundles, ResourceWalkTest,
    ::testing::Values(
        WalkCase{"intact", [](Bundle&) {}, true, "", ""},
        WalkCase{"extra_file", [](Bundle& b) { write(b, "Resources/extra", "x"); }, false,
                 "File Resources/extra added to bundle <bundle>", "] File Resources/extra added to bundle"},
        WalkCase{"extra_folder", [](Bundle& b) { fs::create_directories(b.contents / "Resources/More"); },
                 true, "", ""},
        WalkCase{"changed_digest_entry", [](Bundle& b) { write(b, "Resources/a.txt", "a"); }, false, "",
                 "File Resources/a.txt changed in bundle"},
        WalkCase{"changed_optional_entry", [](Bundle& b) { write(b, "Resources/b.txt", "b"); }, false, "",
                 "File Resources/b.txt changed in bundle"},
        // A dictionary entry that is neither optional nor nested code has its hash checked.
        WalkCase{"changed_hash_only_entry", [](Bundle& b) { write(b, "Resources/c.txt", "c"); }, false, "",
                 "File Resources/c.txt changed in bundle"},
        WalkCase{"entry_without_hash",
                 [](Bundle& b) {
                   // A dictionary without "hash" gives the checker nothing to compare the file
                   // with, so it is refused although the file itself is unchanged.
                   b.files2.set("Resources/c.txt", platform::Value(platform::Dictionary{{"flags", 1}}));
                   b.writeTable();
                 },
                 false, "", "Unexpected resorce entry for"},
        WalkCase{"removed_file", [](Bundle& b) { fs::remove(b.contents / "Resources/a.txt"); }, false, "",
                 "Files missing from bundle"},
        WalkCase{"removed_optional_file", [](Bundle& b) { fs::remove(b.contents / "Resources/b.txt"); }, true,
                 "", ""},
        WalkCase{"entry_of_other_type",
                 [](Bundle& b) {
                   // A string is neither a digest nor a dictionary.
                   b.files2.set("Resources/a.txt", platform::Value("text"));
                   b.writeTable();
                 },
                 false, "", "Unexpected resorce entry for"},
        WalkCase{"digest_entry_for_a_folder",
                 [](Bundle& b) {
                   // The folder exists, but a bare digest can only describe a file.
                   fs::create_directories(b.contents / "Folder");
                   b.files2.set("Folder", platform::Value(Bundle::sha1("")));
                   b.writeTable();
                 },
                 false, "", "Unexpected resorce entry for"},
        WalkCase{"nested_code_not_walked",
                 [](Bundle& b) {
                   // Its own table has no files2; its unlisted file is its own business.
                   write(b, "Frameworks/Inner.framework/Contents/Inner", "inner");
                   fs::create_directories(b.contents / "Frameworks/Inner.framework/Contents/_CodeSignature");
                   platform::plist::write(
                       b.contents / "Frameworks/Inner.framework/Contents/_CodeSignature/CodeResources",
                       platform::Value(platform::Dictionary{{"files", platform::Dictionary{}}}),
                       platform::plist::Format::Xml);
                   // The "requirement" key marks the entry as nested code. The checker then hands
                   // the inner bundle to validatePath(), which walks that bundle's own table; this
                   // is why the expected line names the inner path. The inner files aren't listed
                   // in the outer table, and the bundle still passes.
                   b.files2.set(
                       "Frameworks/Inner.framework",
                       platform::Value(platform::Dictionary{{"requirement", "anchor apple generic"}}));
                   // Needed because the test wrote the table before this case added its entry.
                   b.writeTable();
                 },
                 true, "Signature is version 1 for path <bundle>/Contents/Frameworks/Inner.framework", ""},
        WalkCase{"version_1_table", [](Bundle& b) { b.writeTable(false); }, true,
                 "Signature is version 1 for path <bundle>", ""},
        WalkCase{"no_table", [](Bundle& b) { fs::remove(b.contents / "_CodeSignature/CodeResources"); },
                 false, "Missing signature resources file at <bundle>/Contents/_CodeSignature/CodeResources",
                 ""},
        WalkCase{"unreadable_table",
                 [](Bundle& b) { writeFile(b.contents / "_CodeSignature/CodeResources", "not a plist"); },
                 false, "Can not read signature at <bundle>/Contents/_CodeSignature/CodeResources", ""}));

// The bundle has both a missing and an extra file, so it can pass only if the walk isn't run.
TEST(ResourceWalkTest, DoesNotRunOnCurrentSystems) {
  Bundle bundle;
  bundle.writeTable();
  fs::remove(bundle.contents / "Resources/a.txt");
  write(bundle, "Resources/extra", "x");
  auto log = std::make_shared<RecordingLog>();
  auto validator = make({}, log);
  EXPECT_TRUE(validator->validateV2Resources(bundle.root.string()));
  EXPECT_TRUE(validator->validatePath(bundle.root.string()));
  // The same bundle, untouched, now fails: the version alone makes the difference. 10.8.0 and the
  // 10.8.5 used elsewhere both count as old.
  platform::ScopedOsVersion mountainLion(platform::OsVersion{10, 8, 0});
  EXPECT_FALSE(validator->validateV2Resources(bundle.root.string()));
}

// The one test here where a bundle has to pass both steps on an old system: the publisher
// requirement first, then the resource walk.
TEST(ResourceWalkTest, SignedBundlePassesThePublisherRequirementOnMountainLion) {
  testkit::SandboxRoot sandbox;
  platform::ScopedOsVersion mountainLion(platform::OsVersion{10, 8, 5});
  Bundle bundle;
  bundle.writeTable();
  auto identity = cs::SigningIdentity::load(codesigntest::makerChainDir());
  ASSERT_TRUE(identity);
  ASSERT_TRUE(cs::signCode(bundle.root.string(), "com.quarix.tool", *identity));
  auto log = std::make_shared<RecordingLog>();
  auto validator = make({QMESigningValidator::publisherRequirement()}, log);
  EXPECT_TRUE(validator->validatePath(bundle.root.string()));
  // Checks that neither step reported anything on the way to passing.
  EXPECT_TRUE(log->lines.empty());
}

}  // namespace
