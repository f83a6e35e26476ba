/*
 * Checks which credential entries an XML text yields and how the managed file is read from disk.
 * The first test runs a table of XML texts and compares the keys, then decrypts some values of one
 * case, because the translation returns them encrypted. The second writes an encrypted file of its
 * own and expects the same XML back.
 */
#include "configd/updateconfig/QAUConfigurationTranslation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "configd/credentialcoder/CredentialCoder.h"
#include "platform/core/SystemPath.h"
#include "testing/testkit/SandboxRoot.h"

using platform::Dictionary;

namespace {

std::string decoded(const Dictionary& credentials, const char* key, const char* field) {
  const platform::Value* entry = credentials.find(key);
  const platform::Value* text = entry ? entry->find(field) : nullptr;
  return text ? credentialcoder::decryptString(text->stringValue()) : "<none>";
}

// Keeps apart the two ways of finding no credentials: an empty key list for a Mac section without
// a full pair, and no dictionary when there is no such section or no readable XML.
TEST(QAUConfigurationTranslation, CredentialsOfTheMacPlatformsLocations) {
  struct Case {
    const char* name;
    const char* xml;
    std::optional<std::vector<std::string>> keys;  // nothing: no dictionary at all
  };
  // The position of the cases matters: the checks after the loop pick "every location" by its
  // index, 4.
  const std::vector<Case> cases = {
      {"a primary server and no secondary location",
       R"(<c><AUConfig platform="MacOSX"><primary_location><server UserName="u" UserPassword="p"/>)"
       R"(</primary_location></AUConfig></c>)",
       std::vector<std::string>{"PrimaryServerCredentials"}},
      {"a server with a user name and no password",
       R"(<c><AUConfig platform="MacOSX"><primary_location><server UserName="u"/><proxy ProxyUserName="x" )"
       R"(ProxyUserPassword="y"/></primary_location></AUConfig></c>)",
       std::vector<std::string>{"PrimaryServerProxyCredentials"}},
      {"a blank password",
       R"(<c><AUConfig platform="MacOSX"><secondary_location><server UserName="u" UserPassword="  "/>)"
       R"(</secondary_location></AUConfig></c>)",
       std::vector<std::string>{}},
      {"only another platform",
       R"(<c><AUConfig platform="Windows"><primary_location><server UserName="u" UserPassword="p"/>)"
       R"(</primary_location></AUConfig></c>)",
       std::nullopt},
      {"every location, in their order",
       R"(<c><AUConfig platform="Windows"/><AUConfig platform="MacOSX">)"
       R"(<secondary_location><proxy ProxyUserName="a" ProxyUserPassword="b"/><server UserName="c" UserPassword="d"/>)"
       R"(</secondary_location><primary_location><proxy ProxyUserName="e" ProxyUserPassword="f"/>)"
       R"(<server UserName="g" UserPassword="h"/></primary_location></AUConfig></c>)",
       std::vector<std::string>{"PrimaryServerCredentials", "SecondaryServerCredentials",
                                "PrimaryServerProxyCredentials", "SecondaryServerProxyCredentials"}},
      // Malformed XML is not tidied up: it answers nothing.
      {"malformed",
       R"(<c><AUConfig platform="MacOSX"><primary_location><server UserName="u" UserPassword="p">)",
       std::nullopt},
      {"blank", "  \n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto credentials = QAUConfigurationTranslation::qauCredentialsFromXMLConfig(std::string(c.xml));
    // Has to stop the test on a mismatch, since the key comparison below dereferences c.keys
    // whenever there are credentials.
    ASSERT_EQ(credentials.has_value(), c.keys.has_value());
    if (credentials) {
      // The order counts as well. The "every location" text puts secondary before primary and
      // proxy before server, yet the keys must come in the order of the translation's own table.
      EXPECT_EQ(credentials->keys(), *c.keys);
    }
  }
  // Each value in this case is a different letter, so a mix-up of location, element or attribute
  // shows: "g" can only be the primary server's user name.
  auto all = QAUConfigurationTranslation::qauCredentialsFromXMLConfig(std::string(cases[4].xml));
  ASSERT_TRUE(all);
  EXPECT_EQ(decoded(*all, "PrimaryServerCredentials", "CredentialsUserName"), "g");
  EXPECT_EQ(decoded(*all, "PrimaryServerCredentials", "CredentialsPassword"), "h");
  EXPECT_EQ(decoded(*all, "SecondaryServerProxyCredentials", "CredentialsUserName"), "a");
  EXPECT_EQ(decoded(*all, "PrimaryServerProxyCredentials", "CredentialsPassword"), "f");
}

TEST(QAUConfigurationTranslation, TheManagedFileIsOneStoredCredentialText) {
  testkit::SandboxRoot root;
  EXPECT_FALSE(QAUConfigurationTranslation::decryptQPAEncryptedFile(std::nullopt));
  EXPECT_FALSE(QAUConfigurationTranslation::decryptQPAEncryptedFile(std::string(" ")));
  // Expects nothing because the file does not exist yet, so this must run before it is written
  // below.
  EXPECT_FALSE(QAUConfigurationTranslation::decryptQPAEncryptedFile(std::string(kQAUConfigurationFilePath)));
  const std::string xml = R"(<c><AUConfig platform="MacOSX"/></c>)";
  const std::filesystem::path file = platform::systemPath(kQAUConfigurationFilePath);
  // An output stream creates the file but not its missing directories.
  std::filesystem::create_directories(file.parent_path());
  // The temporary stream closes at the end of the statement, so the text is on disk before it is
  // read back.
  std::ofstream(file) << credentialcoder::encryptString(xml);
  EXPECT_EQ(QAUConfigurationTranslation::decryptQPAEncryptedFile(std::string(kQAUConfigurationFilePath)),
            xml);
}

}  // namespace
