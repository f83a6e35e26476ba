/*
 * Runs the package verifier against a throwaway download folder and a trust folder beside it. For
 * each table row a fresh Layout writes three files and describes them as entries, then the row's
 * prepare step signs a manifest and may alter the manifest or the folders. The parameterised test
 * asks packageFault for its verdict and looks for the row's text in it; an empty text means that
 * no fault may be reported. The order inside a prepare step matters, because whatever changes
 * after signing is not covered by the signature.
 */
#include "updated/verifier/PackageVerifier.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "testing/manifestbuilder/ManifestBuilder.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

namespace fs = std::filesystem;
namespace mb = manifestbuilder;

constexpr const char* kPackage = "Quarix Anti-Virus.pkg";

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A download folder with a package and the installed trust beside it.
struct Layout {
  // Must stay the first member: members initialise in declaration order, and both paths below are
  // built from it.
  testkit::TempDir dir;
  fs::path download = dir.path() / "CID";
  fs::path install = dir.path() / "install";
  std::vector<mb::Entry> entries;

  // The entries are taken once, here, so a file that a row writes later is on disk but not in the
  // manifest. The trust goes to `install`, outside the described folder.
  Layout() {
    writeFile(download / kPackage / "Contents/Info.plist", "info");
    writeFile(download / kPackage / "Contents/MacOS/tools/StageRunner", "runner");
    writeFile(download / "Quarix Installer Components/kma/cac.pem", "agent");
    entries = mb::describeFolder(download);
    mb::writeTrust(install);
  }
  std::string body() const { return mb::bodyText(entries); }
  void writeManifest(const std::string& text) const { writeFile(download / "manifest.dat", text); }
  std::optional<std::string> fault() const {
    return refresh::verifier::packageFault(download.string(), install.string(),
                                           {kPackage, "QuarixSetup.app", "Quarix Installer Components/kma/cac.pem"});
  }
};

// Changes the first occurrence only, and returns the text unchanged when `what` is absent.
// Replacing "\n" in a body therefore touches just the end of its first line.
std::string replaced(std::string text, const std::string& what, const std::string& with) {
  const std::size_t at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

// The first base64 line after `boundary` made 80 characters long.
std::string longLineAfter(std::string manifest, const std::string& boundary, int occurrence = 0) {
  // `occurrence` counts from 0, so 1 picks the second boundary. The padding goes in before the
  // line feed: a line of 64 characters gets 16 more, which makes it one longer than the reader's
  // limit of 79.
  std::size_t at = manifest.find(boundary);
  for (int i = 0; i < occurrence; ++i) at = manifest.find(boundary, at + 1);
  at += boundary.size();
  const std::size_t end = manifest.find('\n', at);
  manifest.insert(end, std::string(80 - (end - at), 'A'));
  return manifest;
}

struct Row {
  const char* name;
  std::function<void(Layout&)> prepare;  // writes the manifest (and changes the folders)
  const char* fault;                     // a part of the fault; empty: proven
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of its raw bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const certfixtures::StandardPki& pki() { return certfixtures::sharedPki(); }

void signedBody(Layout& layout, const std::string& body) { layout.writeManifest(mb::signedManifest(body)); }

const Row kRows[] = {
    {"every file listed and signed", [](Layout& l) { signedBody(l, l.body()); }, ""},
    {"a size other than listed", [](Layout& l) {
       // Changed before signing, so the signature holds; the file check compares digests and does
       // not look at the size.
       l.entries[0].size += 7;
       signedBody(l, l.body());
     }, ""},
    {"comments anywhere", [](Layout& l) {
       signedBody(l, "# first\n" + replaced(l.body(), "\n", "\n# between\n") + "# last\n");
     }, ""},
    {"a digest that differs", [](Layout& l) {
       // Swaps in another valid digit, so the entry still parses and only the digest comparison
       // can fail.
       l.entries[0].checksum[0] = l.entries[0].checksum[0] == '0' ? '1' : '0';
       signedBody(l, l.body());
     }, "invalid file: Quarix Anti-Virus.pkg/Contents/Info.plist"},
    {"a listed file that is missing", [](Layout& l) {
       l.entries.push_back({"Quarix Anti-Virus.pkg/Contents/gone", 1, std::string(40, '0')});
       signedBody(l, l.body());
     }, "missing file: Quarix Anti-Virus.pkg/Contents/gone"},
    {"an unlisted file below the package", [](Layout& l) {
       signedBody(l, l.body());
       writeFile(l.download / kPackage / "Contents/Resources/extra", "unsigned");
     }, "unlisted file: Quarix Anti-Virus.pkg/Contents/Resources/extra"},
    {"an unlisted file in another candidate bundle", [](Layout& l) {
       signedBody(l, l.body());
       writeFile(l.download / "QuarixSetup.app/Contents/MacOS/tools/StageRunner", "unsigned");
     }, "unlisted file: QuarixSetup.app/Contents/MacOS/tools/StageRunner"},
    {"an unlisted management-agent certificate", [](Layout& l) {
       // Only the entry goes; the file itself stays on disk and is then reported as unlisted.
       std::erase_if(l.entries, [](const mb::Entry& e) { return e.path.ends_with("cac.pem"); });
       signedBody(l, l.body());
     }, "unlisted file: Quarix Installer Components/kma/cac.pem"},
    {"an unlisted DS_Store left alone", [](Layout& l) {
       signedBody(l, l.body());
       writeFile(l.download / kPackage / "Contents/.DS_Store", "finder");
     }, ""},
    {"a checksum in upper case", [](Layout& l) {
       // The entry reader takes 0-9 and a-f only. The first upper-case letter stands where it
       // expects the line feed, so the body fails with code 8 although its signature is good.
       for (char& c : l.entries[1].checksum) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       signedBody(l, l.body());
     }, "[BADFILE]: 8: '"},
    {"an empty line", [](Layout& l) { signedBody(l, replaced(l.body(), "\n", "\n\n")); }, "[BADFILE]: 8: '"},
    {"a malformed entry before valid ones", [](Layout& l) {
       // Without the closing quote the path runs on to the line feed, where the quote is then
       // missed. The valid entries that follow do not rescue the body.
       signedBody(l, "\"broken 12 " + std::string(40, 'a') + "\n" + l.body());
     }, "[BADFILE]: 8: '"},
    {"no signature marker", [](Layout& l) { l.writeManifest(l.body() + pki().signer.certificatePem()); },
     "[BADSIG]: 6"},
    {"one byte changed after signing", [](Layout& l) {
       // The signature is checked before the body is parsed, so this shows up as code 6 and not as
       // a missing file.
       l.writeManifest(replaced(mb::signedManifest(l.body()), "Info.plist", "Info.plisu"));
     }, "[BADSIG]: 6"},
    {"a byte after the last certificate", [](Layout& l) { l.writeManifest(mb::signedManifest(l.body()) + "x"); },
     "[BADFILE]: 4: '"},
    {"an 80-character line in the signature", [](Layout& l) {
       // The overlong line fails the stream but leaves a non-empty partial signature. The reader
       // gets past its signature test and stops at the signer certificate it can no longer read,
       // hence 7 and not 6.
       l.writeManifest(longLineAfter(mb::signedManifest(l.body()), "-----BEGIN SIGNATURE-----\n"));
     }, "[VE_BADCERT]: 7"},
    {"an 80-character line in a chain certificate", [](Layout& l) {
       // Occurrence 1 is the first chain certificate, after the signer's. A failure there throws
       // nothing in the reader; it only leaves the stream failed, which open() reports as code 4.
       l.writeManifest(longLineAfter(mb::signedManifest(l.body()), "-----BEGIN CERTIFICATE-----\n", 1));
     }, "[BADFILE]: 4: '"},
    {"a signer of another root", [](Layout& l) {
       l.writeManifest(mb::signedManifest(l.body(), pki().foreignSigner, {}));
     }, "[VE_BADCERT]: 7\nunable to get local issuer certificate; Foreign Test Signer"},
    {"a revoked signer", [](Layout& l) {
       // The intermediate is supplied so that the path can be built and revocation is the only
       // reason left to fail.
       l.writeManifest(mb::signedManifest(l.body(), pki().revokedSigner, {&pki().intermediate}));
     }, "[VE_BADCERT]: 7\ncertificate revoked; Quarix Test Revoked Signer"},
    {"an empty revocation list: no revocation check", [](Layout& l) {
       // Same signer as in the row above; with a list of zero length the revocation flags are not
       // set, so the path is accepted.
       writeFile(l.install / "qx.crl", "");
       l.writeManifest(mb::signedManifest(l.body(), pki().revokedSigner, {&pki().intermediate}));
     }, ""},
    {"no revocation list", [](Layout& l) {
       fs::remove(l.install / "qx.crl");
       signedBody(l, l.body());
     }, "/qx.crl'"},
    {"a broken signer certificate", [](Layout& l) {
       // "AAA" is still base64, so the envelope reads well and the failure comes from decoding the
       // certificate, before the signature is checked.
       l.writeManifest(replaced(mb::signedManifest(l.body()), "-----BEGIN CERTIFICATE-----\nMII",
                                "-----BEGIN CERTIFICATE-----\nAAA"));
     }, "[VE_CRYPT] Decoding certificate\n[Crypt Error]: "},
};

class PackageVerifierTest : public ::testing::TestWithParam<Row> {};

TEST_P(PackageVerifierTest, ProvesOrNamesTheFault) {
  Layout layout;
  GetParam().prepare(layout);
  const auto fault = layout.fault();
  const std::string expected = GetParam().fault;
  if (expected.empty()) {
    EXPECT_FALSE(fault) << *fault;
  } else {
    // ASSERT, not EXPECT: the next line dereferences the optional.
    ASSERT_TRUE(fault);
    EXPECT_NE(fault->find(expected), std::string::npos) << *fault;
  }
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique, so
// row names must still differ once spaces and punctuation are dropped: "an empty line" becomes
// "anemptyline".
std::string rowName(const ::testing::TestParamInfo<Row>& info) {
  std::string name;
  for (const char* c = info.param.name; *c != '\0'; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Manifests, PackageVerifierTest, ::testing::ValuesIn(kRows), rowName);

// The first call finds no manifest.dat and answers false; the same folder passes once the signed
// manifest is written.
TEST(PackageVerifierLog, FaultIsLoggedAndAnswersFalse) {
  Layout layout;
  EXPECT_FALSE(refresh::verifier::fr_verify_package(layout.download.string(), layout.install.string(), {}));
  signedBody(layout, layout.body());
  EXPECT_TRUE(refresh::verifier::fr_verify_package(layout.download.string(), layout.install.string(), {}));
}

}  // namespace
