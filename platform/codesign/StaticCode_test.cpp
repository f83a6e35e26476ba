/*
 * Checks StaticCode end to end on real files, bundles and a running child process. Most tests copy
 * the signed test program into a fresh folder, alter the program or its .qsig file in one way, and
 * compare the result of checkValidity with and without the publisher requirement. Others cover
 * items that cannot be opened, bundle seals, concurrent checks of one object, and where the
 * maker's root certificate is found. A SandboxRoot is set up before the checks that need the
 * maker's root, because the root's path and the install settings are looked up at check time.
 */
#include "platform/codesign/StaticCode.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <thread>

#include "platform/codesign/CodeDigest.h"
#include "platform/codesign/CodesignTestSupport.h"
#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"
#include "platform/system/Spawn.h"

namespace {

namespace cs = platform::codesign;
namespace fs = std::filesystem;

// Three things must hold together: the chain ends at a maker root, the first intermediate carries
// the extension, and the leaf names the organization and team. The foreign chain fails on the
// first.
const std::string kPublisher = std::string(
                                   "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] "
                                   "and certificate leaf[subject.O] = \"") +
                               QUARIX_SIGNING_ORGANIZATION + "\" and certificate leaf[subject.OU] = \"" +
                               QUARIX_SIGNING_TEAM + "\"";

// Returns null when the text does not compile. checkValidity would take that as no requirement at
// all, but the failed EXPECT still fails the test; ASSERT cannot be used in a function that
// returns a value.
std::unique_ptr<cs::Requirement> compile(const std::string& text) {
  std::unique_ptr<cs::Requirement> requirement;
  EXPECT_EQ(cs::Requirement::compile(text, requirement), cs::errSecSuccess);
  return requirement;
}

// Creates a new StaticCode each time and folds both steps into one code: a creation error is
// returned as it is, otherwise the result of the check.
int checkPath(const fs::path& path, const cs::Requirement* requirement) {
  std::unique_ptr<cs::StaticCode> code;
  int rc = cs::StaticCode::createWithPath(path.string(), code);
  return rc != cs::errSecSuccess ? rc : code->checkValidity(cs::kSecCSCheckNestedCode, requirement);
}

// Gives the offset of the digit 0 that ends the marker, not of the marker's start. Changing that
// one byte leaves the program able to run, and the process test expects it to report the change.
size_t markerOffset(const fs::path& file) {
  std::string bytes = codesigntest::readFile(file);
  size_t at = bytes.find("QUARIX-CODESIGN-TAMPER-MARKER-0");
  EXPECT_NE(at, std::string::npos);
  return at + std::string("QUARIX-CODESIGN-TAMPER-MARKER-").size();
}

// A copy of the signed test program with its signature, in a fresh folder.
struct SignedCopy {
  // Must be declared before program, whose initializer uses it.
  testkit::TempDir dir;
  fs::path program = dir.path() / "codesign_test_child";
  SignedCopy() {
    fs::copy_file(codesigntest::testChildPath(), program);
    fs::copy_file(codesigntest::testChildPath() + ".qsig", program.string() + ".qsig");
  }
};

enum class Alteration {
  None,
  TamperOneByte,
  ResignForeign,
  Unsigned,
  GarbageSignature,
  SignatureOfOtherFile,
  ExtraCertificateInChain,
  DamagedRootSignature,
  SignatureIsFifo,
  SignatureIsDevZero,
  HugeSignature,
};

// The expected results with the publisher requirement and with none. Where they differ, the
// signature itself is good and only the requirement fails; in the table that is the foreign case
// alone.
struct PathCase {
  const char* name;
  Alteration alteration;
  int withPublisher;
  int withoutRequirement;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

// A failed ASSERT leaves only this function, and the calling test goes on with whatever state the
// copy has by then.
void alter(const SignedCopy& copy, Alteration alteration) {
  switch (alteration) {
    case Alteration::None:
      break;
    case Alteration::TamperOneByte:
      codesigntest::flipByte(copy.program, markerOffset(copy.program));
      break;
    case Alteration::ResignForeign:
      // Signs the unchanged program anew, so digest, signature and chain all hold; only the root
      // is not the maker's.
      ASSERT_TRUE(cs::signCode(copy.program.string(), "com.quarix.codesign-test-child",
                               codesigntest::Chains::get().foreign));
      break;
    case Alteration::Unsigned:
      fs::remove(copy.program.string() + ".qsig");
      break;
    case Alteration::GarbageSignature:
      codesigntest::writeFile(copy.program.string() + ".qsig", "not a signature");
      break;
    // The signature is genuine, by the maker and with the usual identifier, but its digest is that
    // of another file. Only the digest comparison can reject it.
    case Alteration::SignatureOfOtherFile: {
      auto other = copy.dir.path() / "other";
      codesigntest::writeFile(other, "another program");
      auto maker = cs::SigningIdentity::load(codesigntest::makerChainDir());
      ASSERT_TRUE(maker);
      ASSERT_TRUE(cs::signCode(other.string(), "com.quarix.codesign-test-child", *maker));
      fs::rename(other.string() + ".qsig", copy.program.string() + ".qsig");
      break;
    }
    case Alteration::ExtraCertificateInChain: {
      // The maker's own signature, with a foreign CA certificate listed where
      // requirements look for the first intermediate.
      auto& chains = codesigntest::Chains::get();
      cs::SigningIdentity padded;
      // Both identities release the key when they are destroyed, so the second owner needs a
      // reference of its own.
      ASSERT_EQ(EVP_PKEY_up_ref(chains.maker.key.get()), 1);
      padded.key.reset(chains.maker.key.get());
      // Lists leaf, foreign intermediate, maker intermediate, root. The maker's path has three
      // certificates and the list four, so the comparison with the verified path in chainIsSound
      // cannot hold.
      for (X509* cert : {chains.maker.chain[0].get(), chains.foreign.chain[1].get(),
                         chains.maker.chain[1].get(), chains.maker.chain[2].get()})
        padded.chain.emplace_back(X509_dup(cert));
      ASSERT_TRUE(cs::signCode(copy.program.string(), "com.quarix.codesign-test-child", padded));
      break;
    }
    case Alteration::DamagedRootSignature: {
      // The maker's chain with one bit of the root's self-signature flipped.
      auto& chains = codesigntest::Chains::get();
      cs::SigningIdentity damaged;
      ASSERT_EQ(EVP_PKEY_up_ref(chains.maker.key.get()), 1);
      damaged.key.reset(chains.maker.key.get());
      // Works on duplicates, since the certificates in Chains are shared with the other tests and
      // must not be damaged.
      for (const auto& cert : chains.maker.chain) damaged.chain.emplace_back(X509_dup(cert.get()));
      const ASN1_BIT_STRING* signature = nullptr;
      X509_get0_signature(&signature, nullptr, damaged.chain.back().get());
      ASSERT_TRUE(signature && signature->length > 8);
      // X509_get0_signature returns a pointer into the certificate, so this write changes the
      // duplicated root itself. The length test above keeps index 8 in range. The program's own
      // signature stays good; the root fails because chainIsSound asks for self-signatures to be
      // checked.
      const_cast<ASN1_BIT_STRING*>(signature)->data[8] ^= 0x01;
      ASSERT_TRUE(cs::signCode(copy.program.string(), "com.quarix.codesign-test-child", damaged));
      break;
    }
    // Whoever may write beside a program can put anything at its signature's
    // name: the check must neither block nor read without end.
    case Alteration::SignatureIsFifo:
      // mkfifo fails if the name exists, so the real signature has to go first.
      fs::remove(copy.program.string() + ".qsig");
      ASSERT_EQ(::mkfifo((copy.program.string() + ".qsig").c_str(), 0600), 0);
      break;
    case Alteration::SignatureIsDevZero:
      fs::remove(copy.program.string() + ".qsig");
      // A read of this device never reaches an end. As with the FIFO, the name is not a regular
      // file, so the check goes on as if there were no signature and ends in errSecCSUnsigned.
      fs::create_symlink("/dev/zero", copy.program.string() + ".qsig");
      break;
    case Alteration::HugeSignature:
      // 1 << 36 is 64 GiB, far above the 1 MiB limit of kMaxSignatureSize. This is still a regular
      // file, so the result is errSecCSSignatureFailed and not errSecCSUnsigned.
      fs::resize_file(copy.program.string() + ".qsig", std::uintmax_t{1} << 36);  // sparse
      break;
  }
}

class StaticCodePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(StaticCodePathTest, ChecksTheFile) {
  const auto& c = GetParam();
  testkit::SandboxRoot sandbox;  // no install settings: the maker root is the build's development root
  SignedCopy copy;
  alter(copy, c.alteration);
  auto publisher = compile(kPublisher);
  EXPECT_EQ(checkPath(copy.program, publisher.get()), c.withPublisher);
  // Without a requirement the check stops after digest, signature and chain, and never looks at
  // the maker's roots.
  EXPECT_EQ(checkPath(copy.program, nullptr), c.withoutRequirement);
}

INSTANTIATE_TEST_SUITE_P(
    Files, StaticCodePathTest,
    ::testing::Values(
        PathCase{"signed", Alteration::None, cs::errSecSuccess, cs::errSecSuccess},
        PathCase{"tampered", Alteration::TamperOneByte, cs::errSecCSSignatureFailed,
                 cs::errSecCSSignatureFailed},
        PathCase{"foreign", Alteration::ResignForeign, cs::errSecCSReqFailed, cs::errSecSuccess},
        PathCase{"unsigned", Alteration::Unsigned, cs::errSecCSUnsigned, cs::errSecCSUnsigned},
        PathCase{"garbage", Alteration::GarbageSignature, cs::errSecCSSignatureFailed,
                 cs::errSecCSSignatureFailed},
        PathCase{"other", Alteration::SignatureOfOtherFile, cs::errSecCSSignatureFailed,
                 cs::errSecCSSignatureFailed},
        PathCase{"extra_certificate", Alteration::ExtraCertificateInChain, cs::errSecCSSignatureFailed,
                 cs::errSecCSSignatureFailed},
        PathCase{"damaged_root_signature", Alteration::DamagedRootSignature, cs::errSecCSSignatureFailed,
                 cs::errSecCSSignatureFailed},
        PathCase{"fifo_signature", Alteration::SignatureIsFifo, cs::errSecCSUnsigned, cs::errSecCSUnsigned},
        PathCase{"device_signature", Alteration::SignatureIsDevZero, cs::errSecCSUnsigned,
                 cs::errSecCSUnsigned},
        PathCase{"huge_signature", Alteration::HugeSignature, cs::errSecCSSignatureFailed,
                 cs::errSecCSSignatureFailed}));

TEST(StaticCodeTest, MissingItemsHaveNoStaticCode) {
  testkit::TempDir dir;
  std::unique_ptr<cs::StaticCode> code;
  EXPECT_EQ(cs::StaticCode::createWithPath((dir.path() / "missing").string(), code),
            cs::errSecCSStaticCodeNotFound);
  EXPECT_EQ(cs::StaticCode::createWithPath("", code), cs::errSecCSStaticCodeNotFound);
  // The path exists but is neither a regular file nor a folder.
  EXPECT_EQ(cs::StaticCode::createWithPath("/dev/null", code), cs::errSecCSStaticCodeNotFound);
  // This is 2147483632, above the highest process id Linux hands out (4194304), so no process can
  // have it.
  EXPECT_EQ(cs::StaticCode::createWithPid(0x7ffffff0, code), cs::errSecCSNoSuchCode);
  // The same pointer went through all four calls: a failed creation leaves it untouched.
  EXPECT_FALSE(code);
}

TEST(StaticCodeTest, BundleSealCoversItsFiles) {
  testkit::SandboxRoot sandbox;
  testkit::TempDir dir;
  fs::path bundle = dir.path() / "Tool.app";
  codesigntest::writeFile(bundle / "Contents/MacOS/Tool", "binary");
  codesigntest::writeFile(bundle / "Contents/Info.plist", "<plist/>");
  auto maker = cs::SigningIdentity::load(codesigntest::makerChainDir());
  ASSERT_TRUE(maker);
  auto publisher = compile(kPublisher);
  // A bundle without a signature is unsigned at once; the vendor's seal is asked about files only.
  EXPECT_EQ(checkPath(bundle, publisher.get()), cs::errSecCSUnsigned);
  ASSERT_TRUE(cs::signCode(bundle.string(), "com.quarix.tool", *maker));
  std::unique_ptr<cs::StaticCode> code;
  ASSERT_EQ(cs::StaticCode::createWithPath(bundle.string(), code), cs::errSecSuccess);
  EXPECT_TRUE(code->isBundle());
  EXPECT_EQ(code->checkValidity(cs::kSecCSCheckNestedCode, publisher.get()), cs::errSecSuccess);
  // No sealed file changes here. The added one alone must alter the bundle's digest.
  codesigntest::writeFile(bundle / "Contents/Resources/added", "x");
  EXPECT_EQ(checkPath(bundle, publisher.get()), cs::errSecCSSignatureFailed);
}

TEST(StaticCodeTest, BundleSignedByTheBuildIsValid) {
  testkit::SandboxRoot sandbox;
  auto publisher = compile(kPublisher);
  EXPECT_EQ(checkPath(CODESIGN_TEST_BUNDLE, publisher.get()), cs::errSecSuccess);
  auto sig =
      cs::DetachedSignature::parse(codesigntest::readFile(cs::signaturePath(CODESIGN_TEST_BUNDLE, true)));
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->identifier, "com.quarix.codesign-test-bundle");
}

// The running program is checked through the file the kernel runs.
class StaticCodeProcessTest : public ::testing::TestWithParam<bool> {};

TEST_P(StaticCodeProcessTest, ChecksARunningProcess) {
  bool tampered = GetParam();
  testkit::SandboxRoot sandbox;
  SignedCopy copy;
  if (tampered) alter(copy, Alteration::TamperOneByte);
  platform::SpawnOptions options;
  options.path = copy.program.string();
  // The child reports on stdout that it is ready and stays alive until its stdin is closed, so the
  // checks below run while it does.
  options.pipeStdin = options.pipeStdout = true;
  auto child = platform::ChildProcess::spawn(options);
  ASSERT_TRUE(child);
  // Waiting for this line also makes sure the child has executed the program; until then
  // /proc/<pid>/exe could still name the parent's executable. A tampered copy runs too and answers
  // "ready 1".
  ASSERT_EQ(child->readStdoutLine(std::chrono::seconds(60)), tampered ? "ready 1" : "ready 0");

  std::unique_ptr<cs::StaticCode> code;
  ASSERT_EQ(cs::StaticCode::createWithPid(child->pid(), code), cs::errSecSuccess);
  // The kernel's link holds the resolved path, while the temporary folder may be reached through a
  // symbolic link.
  EXPECT_EQ(code->path(), fs::canonical(copy.program).string());
  auto publisher = compile(kPublisher);
  // One code object checked on several threads at once (as the scan daemon's
  // background queue may): every check reads the whole file.
  std::vector<int> results(8, 1);
  std::vector<std::thread> threads;
  // All eight checks share the one descriptor held by code. A digest that relied on the
  // descriptor's common file offset would miss parts of the file here.
  for (auto& result : results)
    threads.emplace_back([&] { result = code->checkValidity(cs::kSecCSDefaultFlags, publisher.get()); });
  for (auto& thread : threads) thread.join();
  for (int result : results) EXPECT_EQ(result, tampered ? cs::errSecCSSignatureFailed : cs::errSecSuccess);

  child->closeStdin();
  auto status = child->wait(std::chrono::seconds(60));
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
}

// The names replace the default indexes in the test names; they must be unique and may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Processes, StaticCodeProcessTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tampered" : "Signed"; });

}  // namespace

namespace {

TEST(StaticCodeTest, MakerRootIsFoundAtItsPlaceInTheProductsResources) {
  testkit::SandboxRoot sandbox;  // lays the build's root down where an installation holds the maker's
  SignedCopy makerSigned;
  auto publisher = compile(kPublisher);
  const fs::path place = platform::systemPath(cs::kMakerRootCertificatePlace);
  ASSERT_TRUE(fs::is_regular_file(place));
  EXPECT_EQ(checkPath(makerSigned.program, publisher.get()), cs::errSecSuccess);
  // With the file gone makerRootFingerprints returns an empty list. The signature stays valid but
  // no root is accepted, hence errSecCSReqFailed and not errSecCSSignatureFailed.
  fs::remove(place);
  EXPECT_EQ(checkPath(makerSigned.program, publisher.get()), cs::errSecCSReqFailed);
  // Removing the file leaves its folders behind, so a Library folder would still be here if
  // systemPath merely put the sandbox root in front of the path.
  EXPECT_FALSE(fs::exists(sandbox.path() / "Library"));
}

TEST(StaticCodeTest, MakerRootComesFromTheInstallSetting) {
  testkit::SandboxRoot sandbox;
  SignedCopy makerSigned, foreignSigned;
  alter(foreignSigned, Alteration::ResignForeign);
  auto publisher = compile(kPublisher);
  auto settings = platform::installSettingsPath("codesign");
  fs::create_directories(settings.parent_path());
  auto rootFile = sandbox.path() / "foreign-root.pem";
  fs::copy_file(codesigntest::Chains::get().foreignDir + "/root.pem", rootFile);
  // The setting is looked up at each check, so writing it now is enough for the checks below.
  ASSERT_TRUE(platform::plist::write(
      settings, platform::Value(platform::Dictionary{{"MakerRootCertificate", rootFile.string()}}),
      platform::plist::Format::Xml));
  EXPECT_EQ(checkPath(foreignSigned.program, publisher.get()), cs::errSecSuccess);
  // The configured file takes the place of the default one and is not added to it, so the maker's
  // own chain is no longer accepted.
  EXPECT_EQ(checkPath(makerSigned.program, publisher.get()), cs::errSecCSReqFailed);
  // A root file that cannot be read trusts no chain.
  fs::remove(rootFile);
  // Fingerprints cached from the earlier check do not help: makerRootFingerprints returns before
  // it reaches the cache when the file cannot be found.
  EXPECT_EQ(checkPath(foreignSigned.program, publisher.get()), cs::errSecCSReqFailed);
}

}  // namespace
