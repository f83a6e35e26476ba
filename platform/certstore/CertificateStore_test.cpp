/*
 * Exercises the folder store on real files below a sandboxed system root, using certificates from
 * a shared test PKI. The tests cover which labels are accepted, the round trip of adding, reading
 * and removing, and the refusal of files and folders that others may change. Results are compared
 * by subject common name, so an unexpected or missing certificate shows up by name.
 */
#include "platform/certstore/CertificateStore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/core/SystemPath.h"
#include "testing/certfixtures/CertFixtures.h"
#include "testing/testkit/SandboxRoot.h"

namespace platform::certstore {
namespace {

namespace fs = std::filesystem;

const certfixtures::StandardPki& pki() { return certfixtures::sharedPki(); }

// Sorted because the store's own order follows the file names, which are fingerprints and say
// nothing about the subject.
std::vector<std::string> names(const std::vector<X509Ptr>& certificates) {
  std::vector<std::string> found;
  for (const auto& certificate : certificates) {
    // Starts empty because OpenSSL leaves the buffer alone when the subject has no common name.
    char text[256] = "";
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate.get()), NID_commonName, text, sizeof text);
    found.emplace_back(text);
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(CertificateStoreTest, LabelsNameOneFolderOfTheInstallation) {
  EXPECT_EQ(labelFolder("Server_Cert_Label").value_or(""),
            "/Library/Quarix Anti-Virus/Certificates/Server_Cert_Label");
  for (const char* bad : {"", ".", "..", "a/b", "../x"}) EXPECT_FALSE(labelFolder(bad).has_value()) << bad;
  // The label refused by labelFolder comes back as a null store.
  EXPECT_EQ(FolderCertificateStore::forLabel(".."), nullptr);
}

TEST(CertificateStoreTest, AddedCertificatesReadBackUntilRemoved) {
  testkit::SandboxRoot root;
  auto store = FolderCertificateStore::forLabel("Server_Cert_Label");
  EXPECT_TRUE(store->certificates().empty());
  std::string error;
  ASSERT_TRUE(store->add(pki().root.certificate(), &error)) << error;
  ASSERT_TRUE(store->add(pki().intermediate.certificate(), &error)) << error;
  ASSERT_TRUE(store->add(pki().root.certificate(), &error)) << error;  // already there
  // Three adds give two names, as the second add of the root lands in the same file.
  EXPECT_EQ(names(store->certificates()),
            (std::vector<std::string>{"Quarix Test Intermediate", "Quarix Test Root"}));
  const fs::path folder = systemPath(store->folder());
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0755));

  // A file holding several certificates loses only the ones removed.
  std::ofstream(folder / "bundle.pem") << certfixtures::concatenatePem({&pki().signer, &pki().foreignRoot});
  const auto removed = store->remove(
      [](X509* certificate) {
        return X509_cmp(certificate, pki().root.certificate()) == 0 ||
               X509_cmp(certificate, pki().foreignRoot.certificate()) == 0;
      },
      &error);
  // Four certificates are stored by now. The root's own file goes, and bundle.pem is rewritten
  // with just the signer. The 99 makes a failed removal differ from any count expected here.
  EXPECT_EQ(removed.value_or(99), 2u);
  EXPECT_EQ(names(store->certificates()),
            (std::vector<std::string>{"Quarix Test Intermediate", "Quarix Test Signer"}));
}

// Whoever may write the store decides whom the product trusts.
TEST(CertificateStoreTest, FilesAndFoldersOthersMayChangeAreNotRead) {
  testkit::SandboxRoot root;
  FolderCertificateStore store("/Library/Quarix Anti-Virus/Certificates/Test");
  ASSERT_TRUE(store.add(pki().root.certificate()));
  const fs::path folder = systemPath(store.folder());
  // Returns the path once the stream is closed, so callers can change the mode or owner of a
  // finished file.
  const auto write = [&](const char* name, const certfixtures::Identity& identity) {
    std::ofstream(folder / name) << identity.certificatePem();
    return folder / name;
  };
  fs::permissions(write("group-writable.pem", pki().signer), fs::perms(0664));
  // The target holds a valid certificate but lacks the ".pem" extension, so it could get in just
  // through the link.
  fs::create_symlink(write("target.txt", pki().foreignRoot), folder / "link.pem");
  write("ignored.crt", pki().foreignSigner);
  // Giving a file to another user needs root, so this case is left out for ordinary users.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(write("foreign-owner.pem", pki().intermediate).c_str(), 12345, 0), 0);
  }
  EXPECT_EQ(names(store.certificates()), std::vector<std::string>{"Quarix Test Root"});

  fs::permissions(folder, fs::perms(0777));
  EXPECT_TRUE(store.certificates().empty());
  std::string error;
  EXPECT_FALSE(store.add(pki().signer.certificate(), &error));
  EXPECT_FALSE(error.empty());
  // The predicate accepts everything, so getting no count shows that the folder check stopped the
  // call before any file was touched.
  EXPECT_FALSE(store.remove([](X509*) { return true; }).has_value());
  EXPECT_TRUE(fs::exists(folder / "group-writable.pem"));
}

}  // namespace
}  // namespace platform::certstore
