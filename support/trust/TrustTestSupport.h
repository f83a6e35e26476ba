#pragma once

// What the trust and feedback tests share: the system-log lines of the test
// program, revocation lists, signature strings of fixtures and the chains
// servers present.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/asl/Asl.h"
#include "platform/plist/Plist.h"
#include "platform/trust/ServerTrust.h"
#include "support/trust/QGCCertificateInfo.h"
#include "testing/certfixtures/CertFixtures.h"

namespace trusttest {

// Every system-log line of the test program goes to one file, set before
// any client is opened.
class SyslogCapture : public ::testing::Environment {
 public:
  static std::filesystem::path path() {
    return std::filesystem::temp_directory_path() / ("quarix-trust-syslog-" + std::to_string(::getpid()));
  }
  void SetUp() override { ::setenv("QUARIX_SYSLOG_FILE", path().c_str(), 1); }
  void TearDown() override { std::filesystem::remove(path()); }

  // The messages logged so far, in order (with their "[file:line] " prefix).
  static std::vector<std::string> messages() {
    std::vector<std::string> found;
    std::ifstream in(path());
    for (std::string line; std::getline(in, line);)
      if (auto parsed = platform::asl::parseSyslogLine(line)) found.push_back(parsed->message);
    return found;
  }
  // The same without the "[file:line] " prefix.
  static std::vector<std::string> texts() {
    std::vector<std::string> found;
    for (std::string message : messages()) {
      if (!message.empty() && message[0] == '[') {
        const auto end = message.find("] ");
        if (end != std::string::npos) message.erase(0, end + 2);
      }
      found.push_back(std::move(message));
    }
    return found;
  }
  // How many messages end with `text` (the part after the source prefix).
  static long count(const std::string& text) {
    const auto all = messages();
    return std::count_if(all.begin(), all.end(), [&](const std::string& message) {
      return message.size() >= text.size() &&
             message.compare(message.size() - text.size(), text.size(), text) == 0;
    });
  }
  static void clear() { std::ofstream(path(), std::ios::trunc).close(); }
};

// The certificates a server presents, in order (copies).
inline platform::trust::ServerTrust serverTrustOf(const std::vector<X509*>& chain) {
  std::vector<platform::X509Ptr> owned;
  for (X509* certificate : chain) {
    X509_up_ref(certificate);
    owned.emplace_back(certificate);
  }
  return platform::trust::ServerTrust(std::move(owned));
}

inline std::string signatureOf(X509* certificate) {
  return support::QGCCertificateInfo::signatureStringFromCertRef(certificate).value_or("");
}

// A revocation list file; an absent list leaves its key out.
inline void writeRevocationList(const std::filesystem::path& path,
                                const std::optional<std::vector<X509*>>& authorities,
                                const std::optional<std::vector<X509*>>& certificates) {
  platform::Dictionary content;
  const auto texts = [](const std::vector<X509*>& list) {
    platform::Array array;
    for (X509* certificate : list) array.emplace_back(signatureOf(certificate));
    return platform::Value(array);
  };
  if (authorities) content.set("CertificateAuthorities", texts(*authorities));
  if (certificates) content.set("Certificates", texts(*certificates));
  std::filesystem::create_directories(path.parent_path());
  ASSERT_TRUE(platform::plist::write(path, platform::Value(content), platform::plist::Format::Xml));
}

}  // namespace trusttest
