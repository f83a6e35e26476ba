/*
 * Exercises the keychain items end to end, from creating and opening the files to adding, finding,
 * changing and deleting items, together with the AES and hex helpers beneath them. The fixture
 * supplies what the items depend on: a sandboxed system root, a fixed serial number, a program at
 * the daemon's path and a log that can be read back. Creating a file is not enough to use it,
 * since only opening sets the process-wide references that adding and look-up go through. Where
 * the stored form matters, a test reads the raw item through a reference of its own, so that the
 * class's deciphering cannot mask what the file holds.
 */
#include "configd/keychain/QAVKeychainItem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "configd/keychain/AESCrypt.h"
#include "configd/keychain/HexConversion.h"
#include "configd/keychain/KeychainKeySets.h"
#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"
#include "platform/system/MachineSerial.h"
#include "testing/testkit/SandboxRoot.h"

using platform::Data;
using platform::KeychainAttribute;
namespace fs = std::filesystem;

namespace {

// Members are initialised in declaration order before the constructor's body runs. The sandbox
// root therefore already maps system paths when the daemon link is made, and the log position is
// taken before the test itself logs anything.
class QAVKeychainItemTest : public ::testing::Test {
 public:
  QAVKeychainItemTest() {
    // The daemon's executable is this test program.
    const fs::path daemon = platform::systemPath(kQAVPolicydExecutablePath);
    // The two keychain files live in this same directory, so creating it here also prepares the
    // place for them.
    fs::create_directories(daemon.parent_path());
    // The link is resolved first because /proc/self/exe means whichever process reads it; the
    // canonical path names this test program for every reader.
    fs::create_symlink(fs::canonical("/proc/self/exe"), daemon);
  }
  // The references are process-wide and would otherwise carry over into the next test, which has a
  // different root. This body runs before the members are destroyed, so the sandbox is still in
  // place.
  ~QAVKeychainItemTest() override { QAVKeychainItem::closeKeychain(); }

  // It leaves both files closed; a test calls openKeychain afterwards to get references to them.
  static void createBoth() {
    ASSERT_EQ(QAVKeychainItem::createKeychainForPath(kQAVQuarixKeychainPath), 0);
    ASSERT_EQ(QAVKeychainItem::createKeychainForPath(kQAVQuarixSecureKeychainPath), 0);
  }

  // What this test logged. The logger keeps its client (and the file it
  // writes) for the thread's life, so every test of the program logs into one file.
  std::string syslog() const {
    // The file is opened afresh on each call, so the result includes lines logged since the
    // previous call. Starting at logStart leaves out the messages of earlier tests, which could
    // otherwise satisfy a search by mistake.
    std::ifstream in(logFile());
    in.seekg(logStart);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The statics are built once, on the first call, and last until the program ends. That first
  // call comes from the logStart initialiser, so the variable is set before any test body makes
  // the logger open its file.
  static const fs::path& logFile() {
    static testkit::TempDir dir;
    static const fs::path file = dir.path() / "syslog";
    static testkit::ScopedEnv env("QUARIX_SYSLOG_FILE", file.c_str());
    return file;
  }

  // The raw item of one keychain file, read with its own reference.
  static platform::KeychainItem rawItem(const char* path, const std::string& password,
                                        const std::string& service, Data* data) {
    // EXPECT is used rather than ASSERT because a fatal assertion needs a function that returns
    // void. After a failure the helper goes on and returns whatever item it has.
    platform::Keychain keychain;
    EXPECT_EQ(platform::Keychain::open(platform::systemPath(path), &keychain), 0);
    EXPECT_EQ(keychain.unlock(password), 0);
    platform::KeychainItem item;
    // The empty account matches any account, so the item is found whatever user name it has at
    // that moment.
    EXPECT_EQ(keychain.findGenericPassword(service, "", &item, data), 0);
    return item;
  }

  testkit::SandboxRoot root;
  // In the first test the file may not exist yet; file_size then reports an error and the position
  // is 0. Later tests start at the size the file has reached by then.
  std::streamoff logStart = [] {
    std::error_code ec;
    auto size = fs::file_size(logFile(), ec);
    return ec ? std::streamoff(0) : std::streamoff(size);
  }();
  // The secure keychain's password depends on the machine's serial number, so a fixed one makes
  // that password the same on every machine that runs the tests.
  platform::ScopedSerialNumberSource serial{
      std::make_shared<platform::FixedSerialNumberSource>("C02XK1ABJG5H")};
};

// Enciphers with the key set that the given setup function loads, bypassing QAVKeychainItem. This
// lets a test make text of the configuration set, which encryptAES does not produce.
std::string hexWith(int (*setup)(EVP_CIPHER_CTX*, EVP_CIPHER_CTX*), const std::string& text) {
  AESContextPair contexts;
  EXPECT_EQ(setup(contexts.encrypt.get(), contexts.decrypt.get()), 0);
  // The length goes in as the size of the plain text and comes back as the size of the cipher
  // text. For "hunter2" it enters as 7 and leaves as 16, which gives 32 hex digits.
  int length = static_cast<int>(text.size());
  auto cipher =
      aes_encrypt(contexts.encrypt.get(), reinterpret_cast<const unsigned char*>(text.data()), &length);
  EXPECT_TRUE(cipher);
  EXPECT_EQ(length, static_cast<int>(cipher ? cipher->size() : 0));
  return cipher ? NSData_Conversion::bytesToHex(*cipher) : "";
}

TEST_F(QAVKeychainItemTest, BothKeySetsGiveTheirKnownAnswers) {
  // Checked against an independent EVP_BytesToKey and AES-256-CBC.
  struct Case {
    // The second text has characters of two and three bytes. Its 14 UTF-8 bytes still fit one
    // padded 16-byte block, so its answers also have 32 digits.
    const char* text;
    const char* keychainSet;
    const char* configurationSet;
  };
  const std::vector<Case> cases = {
      {"hunter2", "44929d93fa0b5f7807d05ac454e22302", "aaf56f8f712b710d290a8da850b384c7"},
      {"pässwörd €", "5c47c3fbfa3c02e61cc12aa6492bb241", "66d617ecfdf8b2383452b0aa5fec3125"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hexWith(aes_setup, c.text), c.keychainSet) << c.text;
    EXPECT_EQ(QAVKeychainItem::encryptAES(std::string(c.text)), c.keychainSet) << c.text;
    EXPECT_EQ(hexWith(aes_setup_config, c.text), c.configurationSet) << c.text;
  }

  // The installation may replace either set; a value of the wrong size is ignored.
  const fs::path settings = platform::installSettingsPath(configd::kCredentialsSettingsGroup);
  // The settings are written only after the known answers were checked, so the same process sees
  // the built-in sets first and the replaced values afterwards.
  fs::create_directories(settings.parent_path());
  ASSERT_TRUE(
      platform::plist::write(settings,
                             platform::Value(platform::Dictionary{
                                 {configd::kConfigurationAESKeyDataSetting, platform::Value(Data(32, 0x11))},
                                 {configd::kConfigurationAESSaltSetting, platform::Value(Data(8, 0x22))},
                                 {configd::kKeychainAESSaltSetting, platform::Value(Data(7, 0x33))},
                                 {configd::kStandardKeychainPasswordSetting, "Other"}}),
                             platform::plist::Format::Xml, 0600));
  // The 32-byte key and 8-byte salt are accepted and change the result. This also shows that the
  // settings are read again at a later setup, not just at the first.
  EXPECT_NE(hexWith(aes_setup_config, "hunter2"), "aaf56f8f712b710d290a8da850b384c7");
  // The keychain salt above has 7 bytes instead of 8, so it is passed over and the earlier answer
  // still holds.
  EXPECT_EQ(hexWith(aes_setup, "hunter2"), "44929d93fa0b5f7807d05ac454e22302");
  EXPECT_EQ(configd::standardKeychainPassword(), "Other");
}

TEST_F(QAVKeychainItemTest, HexCategories) {
  EXPECT_EQ(NSData_Conversion::bytesToHex({}), "");
  EXPECT_EQ(NSData_Conversion::bytesToHex({0x00, 0x0f, 0xa0, 0xff}), "000fa0ff");
  // Digits are taken in pairs and either case is accepted. A last digit without a partner is
  // dropped, so "abc" gives only 0xab. Within a pair, reading stops at the first character that is
  // no hex digit: "7z" gives 0x07, while "z7" and "zz" give 0x00. Bad text thus yields bytes and
  // not an error.
  const std::vector<std::pair<const char*, Data>> cases = {
      {"", {}},
      {"0", {}},
      {"000fA0ff", {0x00, 0x0f, 0xa0, 0xff}},
      {"abc", {0xab}},
      {"7z", {0x07}},
      {"z7", {0x00}},
      {"zz12", {0x00, 0x12}},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(NSString_Conversion::hexToBytes(text), bytes) << text;
}

TEST_F(QAVKeychainItemTest, EdgeCasesOfCredentials) {
  struct Case {
    const char* name;
    std::function<void()> check;
  };
  // All the cases below share this one pair of keychains and run in order, so each stores its
  // items under a service name of its own.
  createBoth();
  ASSERT_EQ(QAVKeychainItem::openKeychain(), 0);
  const std::vector<Case> cases = {
      {"a lookup with no user name finds the item whatever its account",
       [] {
         ASSERT_TRUE(QAVKeychainItem::addGenericKeychainItemForService("Primary Server", "someone", "pw",
                                                                       kQAVKeychainItemDescription));
         auto item = QAVKeychainItem::genericKeychainItemForService("Primary Server", std::nullopt);
         ASSERT_TRUE(item);
         EXPECT_EQ(item->username(), "someone");
         // Once a user name is given it must match; the item of "someone" is not returned for
         // "nobody".
         EXPECT_FALSE(QAVKeychainItem::genericKeychainItemForService("Primary Server", "nobody"));
       }},
      {"an added item is found at once, with what was given",
       [] {
         auto added = QAVKeychainItem::addGenericKeychainItemForService("Primary Proxy", "proxy", "secret",
                                                                        kQAVKeychainItemDescription);
         ASSERT_TRUE(added);
         EXPECT_EQ(added->serviceName(), "Primary Proxy");
         EXPECT_EQ(added->password(), "secret");
         // The item handed back is the secure keychain's, which holds the password plain, so it is
         // not marked as encrypted.
         EXPECT_FALSE(added->encrypted());
         EXPECT_TRUE(QAVKeychainItem::genericKeychainItemForService("Primary Proxy", "proxy"));
       }},
      {"a password outside ASCII round-trips through the AES-hex form",
       [] {
         const std::string text = "Grüße, 密码 🔑";
         const std::string hex = QAVKeychainItem::encryptAES(text);
         // The text takes 20 bytes in UTF-8, which padding extends to two blocks of 16, or 64 hex
         // digits. Any whole number of blocks gives a multiple of 32.
         EXPECT_EQ(hex.size() % 32, 0u);
         EXPECT_EQ(QAVKeychainItem::decryptAES(hex), text);
       }},
      {"the empty text has the empty AES-hex form, and an AES item without data the empty password",
       [] {
         EXPECT_EQ(QAVKeychainItem::encryptAES(std::string()), "");
         EXPECT_EQ(QAVKeychainItem::encryptAES(std::nullopt), "");
         // Empty text is not turned back into an empty password here: decryptAES gives nothing for
         // it. The empty password of an item without data comes from password(), as checked below.
         EXPECT_EQ(QAVKeychainItem::decryptAES(std::string()), std::nullopt);
         ASSERT_TRUE(QAVKeychainItem::addGenericKeychainItemForService("Secondary Proxy", "u", std::nullopt,
                                                                       kQAVKeychainItemDescription));
         auto copy = QAVKeychainItem::genericUnsecureKeychainItemForService("Secondary Proxy", std::nullopt);
         ASSERT_TRUE(copy);
         EXPECT_TRUE(copy->encrypted());
         EXPECT_EQ(copy->password(), "");
       }},
      {"setServiceName with the current name changes nothing and answers NO",
       [] {
         ASSERT_TRUE(QAVKeychainItem::addGenericKeychainItemForService("Secondary Server", "u", "p",
                                                                       kQAVKeychainItemDescription));
         auto item = QAVKeychainItem::genericKeychainItemForService("Secondary Server", std::nullopt);
         ASSERT_TRUE(item);
         EXPECT_FALSE(item->setServiceName("Secondary Server"));
         EXPECT_FALSE(item->setServiceName(std::nullopt));
         EXPECT_TRUE(item->setServiceName("Renamed Server"));
         // Both look-ups go back to the keychain, so they show that the new name was stored there
         // and not just kept in the object.
         EXPECT_TRUE(QAVKeychainItem::genericKeychainItemForService("Renamed Server", std::nullopt));
         EXPECT_FALSE(QAVKeychainItem::genericKeychainItemForService("Secondary Server", std::nullopt));
       }},
      {"an item needs a service and a user name",
       [] {
         EXPECT_FALSE(
             QAVKeychainItem::addGenericKeychainItemForService("", "u", "p", kQAVKeychainItemDescription));
         EXPECT_FALSE(QAVKeychainItem::addGenericKeychainItemForService("Service", "", "p",
                                                                        kQAVKeychainItemDescription));
         EXPECT_FALSE(QAVKeychainItem::addGenericKeychainItemForService(std::nullopt, "u", "p",
                                                                        kQAVKeychainItemDescription));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed ASSERT inside a case returns from that case's lambda only, so the remaining cases
    // still run.
    c.check();
  }
}

TEST_F(QAVKeychainItemTest, OneCredentialIsAddedToEachOpenKeychainInItsOwnForm) {
  // Only the secure keychain: one item, no standard file appears.
  ASSERT_EQ(QAVKeychainItem::createKeychainForPath(kQAVQuarixSecureKeychainPath), 0);
  // The result is the secure keychain's status, so it is 0 here although the standard file does
  // not exist.
  ASSERT_EQ(QAVKeychainItem::openKeychain(), 0);
  ASSERT_TRUE(QAVKeychainItem::addGenericKeychainItemForService("Primary Server", "first", "one",
                                                                kQAVKeychainItemDescription));
  EXPECT_FALSE(fs::exists(platform::systemPath(kQAVQuarixKeychainPath)));
  EXPECT_FALSE(QAVKeychainItem::standardKeychain());

  // Both: the standard copy is AES-hex and marked, the secure one plain.
  ASSERT_EQ(QAVKeychainItem::createKeychainForPath(kQAVQuarixKeychainPath), 0);
  // Creating the file does not put it into use. Without this second open the standard reference
  // would stay empty and the next item would go to the secure keychain alone.
  ASSERT_EQ(QAVKeychainItem::openKeychain(), 0);
  ASSERT_TRUE(QAVKeychainItem::addGenericKeychainItemForService("Primary Proxy", "proxyuser", "pässwort",
                                                                kQAVKeychainItemDescription));
  const std::string securePassword = "6443ddba73c6";  // of the serial number above
  Data data;
  platform::KeychainItem secure =
      rawItem(kQAVQuarixSecureKeychainPath, securePassword, "Primary Proxy", &data);
  EXPECT_EQ(std::string(data.begin(), data.end()), "pässwort");
  // The Invisible attribute serves as the mark of the stored form: 0 for the plain secure item, 1
  // for the AES-hex copy.
  EXPECT_EQ(secure.attribute(KeychainAttribute::Invisible), Data{0});
  EXPECT_EQ(QAVKeychainItem::getKeychainAttribute(KeychainAttribute::Description, &secure),
            "Quarix Configuration");
  EXPECT_EQ(QAVKeychainItem::getKeychainAttribute(KeychainAttribute::Label, &secure), "Primary Proxy");

  platform::KeychainItem standard = rawItem(kQAVQuarixKeychainPath, "Tolvek", "Primary Proxy", &data);
  const std::string hex(data.begin(), data.end());
  // The two forms can be compared directly because enciphering is repeatable: the same text and
  // key set give the same hex each time.
  EXPECT_EQ(hex, QAVKeychainItem::encryptAES(std::string("pässwort")));
  EXPECT_EQ(standard.attribute(KeychainAttribute::Invisible), Data{1});
  EXPECT_EQ(QAVKeychainItem::getKeychainAttribute(KeychainAttribute::Invisible, &standard), 1);
  auto copy = QAVKeychainItem::genericUnsecureKeychainItemForService("Primary Proxy", "proxyuser");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->password(), "pässwort");

  // A change of the credential reaches both, each in its form.
  auto item = QAVKeychainItem::genericKeychainItemForService("Primary Proxy", std::nullopt);
  ASSERT_TRUE(item);
  // The call is made on the secure item, yet it also updates the standard copy, which is found by
  // its service name.
  EXPECT_TRUE(item->setUsername("newuser", "newpass"));
  rawItem(kQAVQuarixSecureKeychainPath, securePassword, "Primary Proxy", &data);
  EXPECT_EQ(std::string(data.begin(), data.end()), "newpass");
  standard = rawItem(kQAVQuarixKeychainPath, "Tolvek", "Primary Proxy", &data);
  EXPECT_EQ(std::string(data.begin(), data.end()), QAVKeychainItem::encryptAES(std::string("newpass")));
  EXPECT_EQ(QAVKeychainItem::getKeychainAttribute(KeychainAttribute::Account, &standard), "newuser");
  // The mark was a single byte when the item was added, but this change writes it with four. Code
  // that reads it has to accept both widths, as getKeychainAttribute does.
  EXPECT_EQ(standard.attribute(KeychainAttribute::Invisible)->size(), 4u);
  EXPECT_FALSE(item->setUsername(std::nullopt, "x"));
}

TEST_F(QAVKeychainItemTest, AnAesHexPasswordThatDoesNotDecipherIsNoPassword) {
  createBoth();
  ASSERT_EQ(QAVKeychainItem::openKeychain(), 0);
  // Made with the other key set, or no cipher text at all.
  for (const std::string& text : {hexWith(aes_setup_config, "hunter2"),
                                  std::string("00112233445566778899aabbccddeeff"), std::string("abc")}) {
    // "abc" comes to the single byte 0xab, which is no whole cipher block. The other two texts are
    // exactly 16 bytes long, so their length alone does not rule them out.
    EXPECT_EQ(QAVKeychainItem::decryptAES(text), std::nullopt) << text;
  }
  EXPECT_NE(syslog().find("Couldn't decipher an AES-hex keychain password"), std::string::npos);

  // The standard copy of a credential, its data replaced by a text of the other key set.
  ASSERT_TRUE(QAVKeychainItem::addGenericKeychainItemForService("Primary Server", "u", "p",
                                                                kQAVKeychainItemDescription));
  auto item = QAVKeychainItem::genericUnsecureKeychainItemForService("Primary Server", std::nullopt);
  ASSERT_TRUE(item);
  const std::string foreign = hexWith(aes_setup_config, "hunter2");
  Data data(foreign.begin(), foreign.end());
  // Working on the platform item replaces the data without passing through the class, which would
  // encipher with the keychain key set.
  platform::KeychainItem core = item->coreKeychainItem();
  ASSERT_EQ(core.modify({}, &data), 0);
  // A new look-up is needed because an item object keeps the password text it was built with.
  auto reread = QAVKeychainItem::genericUnsecureKeychainItemForService("Primary Server", std::nullopt);
  ASSERT_TRUE(reread);
  // The empty attribute list in modify left the mark alone, so the item still counts as enciphered
  // and its password is refused rather than returned as raw hex.
  EXPECT_TRUE(reread->encrypted());
  EXPECT_EQ(reread->password(), std::nullopt);
}

TEST_F(QAVKeychainItemTest, OpeningTellsWhyASecureKeychainDoesNotOpen) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    platform::KeychainStatus expected;
  };
  const std::string secureFile = platform::systemPath(kQAVQuarixSecureKeychainPath);
  const std::vector<Case> cases = {
      {"missing", [] {}, platform::kKeychainNoSuchKeychain},
      {"made on another machine",
       [] {
         // The other serial number applies only inside this lambda. By the time the keychain is
         // opened the fixture's number is back, and the password made from it does not fit.
         platform::ScopedSerialNumberSource other(
             std::make_shared<platform::FixedSerialNumberSource>("OTHER"));
         QAVKeychainItem::createKeychainForPath(kQAVQuarixSecureKeychainPath);
       },
       platform::kKeychainAuthFailed},
      {"damaged",
       [&] {
         QAVKeychainItem::createKeychainForPath(kQAVQuarixSecureKeychainPath);
         std::fstream f(secureFile, std::ios::in | std::ios::out | std::ios::binary);
         // Flip the byte's bits: writing a fixed value leaves the file sound
         // whenever the byte already held it.
         f.seekg(-3, std::ios::end);
         const char byte = char(f.get());
         // Reading moved the position one byte on, so it is set back to the same byte. A file
         // stream also needs a reposition between reading and writing.
         f.seekp(-3, std::ios::end);
         f.put(char(byte ^ 0xff));
       },
       platform::kKeychainInvalidKeychain},
      {"sound", [] { QAVKeychainItem::createKeychainForPath(kQAVQuarixSecureKeychainPath); },
       platform::kKeychainSuccess},
  };
  for (const Case& c : cases) {
    // Creation refuses a path that already has a keychain, so the file of the previous case has to
    // go first. Removing a missing file is no error.
    fs::remove(secureFile);
    c.prepare();
    EXPECT_EQ(QAVKeychainItem::openKeychainForPath(kQAVQuarixSecureKeychainPath), c.expected) << c.name;
    EXPECT_EQ(QAVKeychainItem::openKeychain(), c.expected) << c.name;
  }
  EXPECT_EQ(QAVKeychainItem::openKeychainForPath("/elsewhere.keychain"), 0);
  // The last case left a sound file behind, which makes this second creation a duplicate.
  EXPECT_EQ(QAVKeychainItem::createKeychainForPath(kQAVQuarixSecureKeychainPath),
            platform::kKeychainDuplicateKeychain);
  EXPECT_NE(syslog().find("Couldn't unlock secure keychain, details: "), std::string::npos);
  EXPECT_NE(syslog().find("Couldn't open keychain, details: "), std::string::npos);

  // Deleting goes through the current reference, which stays until the next open.
  ASSERT_EQ(QAVKeychainItem::deleteKeychainForPath(kQAVQuarixSecureKeychainPath), 0);
  EXPECT_FALSE(fs::exists(secureFile));
  // The file is gone but the reference still tests as open. The second deletion goes through it
  // and so reports that there is no such keychain.
  EXPECT_TRUE(QAVKeychainItem::secureKeychain());
  EXPECT_EQ(QAVKeychainItem::deleteKeychainForPath(kQAVQuarixSecureKeychainPath),
            platform::kKeychainNoSuchKeychain);
  // The logged code is the second deletion's status, and the path is the system path, not the one
  // below the sandbox root.
  EXPECT_NE(
      syslog().find("Error with deleting keychain at path: /Library/Quarix Anti-Virus/QuarixSecure.keychain, "
                    "details: Error Domain=com.quarix.qavkeychain Code=-25294 \"Failed to delete Quarix "
                    "keychain\""),
      std::string::npos);
}

TEST_F(QAVKeychainItemTest, PasswordsAreKeptFromProgramsOtherThanTheDaemon) {
  createBoth();
  ASSERT_EQ(QAVKeychainItem::openKeychain(), 0);
  ASSERT_TRUE(QAVKeychainItem::addGenericKeychainItemForService("Primary Server", "u", "p",
                                                                kQAVKeychainItemDescription));
  // The daemon's path now names another program.
  const fs::path daemon = platform::systemPath(kQAVPolicydExecutablePath);
  fs::remove(daemon);
  fs::create_symlink("/bin/true", daemon);
  // The look-up also reads the password, which the item releases only to the program at the
  // daemon's path. The link now leads elsewhere, so the whole look-up yields nothing.
  EXPECT_FALSE(QAVKeychainItem::genericKeychainItemForService("Primary Server", std::nullopt));
  EXPECT_NE(syslog().find(
                "QuarixPolicyd: Error obtaining item 'Primary Server' from secure keychain. Code: -25308"),
            std::string::npos);

  // Attributes stay readable, and an item can still be deleted.
  platform::KeychainItem core;
  // No data is asked for here, so the password's access rule does not come into play.
  ASSERT_EQ(QAVKeychainItem::secureKeychain().findGenericPassword("Primary Server", "", &core), 0);
  // The object is put together by hand with an empty password, since a look-up through the class
  // would fail; deleting needs just the item reference.
  QAVKeychainItem item(core, "Primary Server", "u", "");
  foundation::Error error;
  EXPECT_TRUE(QAVKeychainItem::deleteKeychainItem(item, &error));
  // The object outlives its keychain entry, so a second deletion is possible to ask for and fails
  // with an error filled in.
  EXPECT_FALSE(QAVKeychainItem::deleteKeychainItem(item, &error));
  EXPECT_EQ(error.code, platform::kKeychainItemNotFound);
}

}  // namespace
