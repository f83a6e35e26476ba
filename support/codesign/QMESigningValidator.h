#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codesign/Requirement.h"
#include "platform/codesign/StaticCode.h"
#include "support/codesign/SigningLog.h"

namespace support {

// Is an executable, bundle or running process signed by the right party?
// Holds compiled requirements; the first one met makes a check pass.
class QMESigningValidator {
 public:
  // Compiles each text in order; nothing when one does not compile (after the
  // line "Unable to construct requirements for '<text>' (<index>)"). An empty
  // list gives a validator that passes every existing item.
  static std::unique_ptr<QMESigningValidator> init(const std::vector<std::string>& requirementTexts,
                                                   std::shared_ptr<SigningLog> log = SigningLog::standard());

  bool validatePath(const std::string& path) const;
  // The regular file open as `fd`, whose signature lies beside `path`: what
  // is checked is what was opened, whatever the path holds by now.
  bool validateFile(const std::string& path, int fd) const;
  bool validatePid(int32_t pid) const;
  // The bundle's own resource-table check, run on systems 10.8 and older
  // only (YES at once on later ones).
  bool validateV2Resources(const std::string& bundlePath) const;

  // The 20-byte SHA-1 digest of the bytes.
  static std::vector<uint8_t> generateSHA1(std::string_view data);

  // The shared validator holding only the publisher requirement, made once
  // per process; null when it could not be made.
  static const QMESigningValidator* quarixRequirements();
  static bool isSignedCodeValid(const std::string& path);
  static bool isSignedFileValid(const std::string& path, int fd);
  static bool isSignedProcessValid(int32_t pid);

  uint32_t requirement_count() const { return static_cast<uint32_t>(requirements_.size()); }
  const std::vector<std::unique_ptr<platform::codesign::Requirement>>& requirements() const {
    return requirements_;
  }

  // The maker's publisher requirement: anchored at the maker's root, first
  // intermediate carrying the developer-certification extension, leaf
  // organisation and unit as configured by the build.
  static std::string publisherRequirement();
  // The platform vendor's own code.
  static constexpr const char* kAppleRequirement = "anchor apple";

 private:
  QMESigningValidator() = default;
  bool validateResourceTable(const std::string& bundlePath) const;
  // The static code against the requirements, failures logged.
  bool meetsRequirements(const platform::codesign::StaticCode& code, const std::string& path) const;

  std::vector<std::unique_ptr<platform::codesign::Requirement>> requirements_;
  std::shared_ptr<SigningLog> log_;
};

}  // namespace support
