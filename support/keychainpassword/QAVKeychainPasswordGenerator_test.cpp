/*
 * Pins the password derivation to known digests, so that a change to the hashed text shows up as a
 * failure. It covers given, empty and missing serial numbers, the cut to the password's length
 * with a substituted serial source, and independence from the process locale.
 */
#include "support/keychainpassword/QAVKeychainPasswordGenerator.h"

#include <gtest/gtest.h>

#include <clocale>
#include <regex>

#include "platform/system/MachineSerial.h"

namespace {

using support::QAVKeychainPasswordGenerator;

TEST(KeychainPasswordTest, DigestOfSerialAndFixedNumbers) {
  // An empty serial and a missing one are different inputs: the first puts nothing before the
  // numbers, the second puts "(null)" there, so their digests differ.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"C02XK1ABJG5H", "6443ddba73c6eee9462abdc96224835bc83382462269ea0905c79c3fcc30ff93"},
      {"", "057d1f64778aa98266792172a3c2437766ac67f547797deaaab123277eb6348c"},
      // No serial number: the formatter's text for an absent object stands in.
      {std::nullopt, "dc48eb654420c3b4a690e76e96da31ad751c1f1a4e45c6a140d97a88e46c941a"},
  };
  for (const auto& [serial, digest] : cases) {
    EXPECT_EQ(QAVKeychainPasswordGenerator::generateKeychainPasswordForSerialNumber(serial), digest)
        << serial.value_or("(none)");
  }
}

TEST(KeychainPasswordTest, PasswordIsTwelveHexCharactersOfTheMachine) {
  for (const std::optional<std::string>& serial :
       {std::optional<std::string>("C02XK1ABJG5H"), std::optional<std::string>()}) {
    // Replaces the serial source for one pass of the loop, which makes the result independent of
    // the machine running the test.
    platform::ScopedSerialNumberSource source(std::make_shared<platform::FixedSerialNumberSource>(serial));
    EXPECT_EQ(QAVKeychainPasswordGenerator::machineSerialNumber(), serial);
    std::string password = QAVKeychainPasswordGenerator::generateKeychainPassword();
    EXPECT_EQ(password.size(), static_cast<size_t>(support::kQMEKeychainPasswordLength));
    EXPECT_TRUE(std::regex_match(password, std::regex("[0-9a-f]{12}"))) << password;
    EXPECT_EQ(password,
              QAVKeychainPasswordGenerator::generateKeychainPasswordForSerialNumber(serial).substr(0, 12));
    // A second call must give the same password, since it is derived again each time.
    EXPECT_EQ(QAVKeychainPasswordGenerator::generateKeychainPassword(), password);
  }
  platform::ScopedSerialNumberSource none(std::make_shared<platform::FixedSerialNumberSource>(std::nullopt));
  // These are the first 12 characters of the digest expected above for a missing serial.
  EXPECT_EQ(QAVKeychainPasswordGenerator::generateKeychainPassword(), "dc48eb654420");
}

TEST(KeychainPasswordTest, LocaleDoesNotChangeTheNumbers) {
  // A locale with a decimal comma must not change the text that is hashed.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale (scripts/install-deps.sh makes it when run as root)";
  // With a decimal comma the text would contain "37,615400" and the digest would differ.
  std::string digest = QAVKeychainPasswordGenerator::generateKeychainPasswordForSerialNumber("C02XK1ABJG5H");
  // The locale belongs to the whole process, so it is set back before other tests run.
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(digest, "6443ddba73c6eee9462abdc96224835bc83382462269ea0905c79c3fcc30ff93");
}

}  // namespace
