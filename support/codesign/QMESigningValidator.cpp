/*
 * Checks code signatures of files, bundles and processes against a list of compiled requirements,
 * where meeting one is enough. init() compiles the list; the path, file and pid checks each build
 * a static code object and test it. Path checks of bundles on old systems go on to a
 * resource-table walk, which comes back to validatePath() for nested code. The static helpers use
 * one shared validator with the publisher requirement.
 */
#include "support/codesign/QMESigningValidator.h"

#include <openssl/evp.h>


#include "foundation/extensions/ProcessInfoExtensions.h"
#include "platform/codesign/OpenSsl.h"
#include "platform/codesign/SecStatus.h"
#include "platform/codesign/StaticCode.h"
#include "support/codesign/ResourceTableCheck.h"

#ifndef QUARIX_SIGNING_ORGANIZATION
// A default for builds that don't define it. Both macros end up between quotes in the requirement
// text without escaping, so neither value may contain a quote.
#define QUARIX_SIGNING_ORGANIZATION "Quarix Software Ltd."
#endif
#ifndef QUARIX_SIGNING_TEAM
#define QUARIX_SIGNING_TEAM "QX7K2M9P4T"
#endif

namespace support {

namespace cs = platform::codesign;

std::string QMESigningValidator::publisherRequirement() {
  return std::string(
             "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] /* exists */ and "
             "certificate leaf[subject.O] = \"") +
         QUARIX_SIGNING_ORGANIZATION + "\" and certificate leaf[subject.OU] = \"" + QUARIX_SIGNING_TEAM +
         "\"";
}

// All or nothing: one text that doesn't compile gives null, so a caller never gets a validator
// with a shorter list than it asked for.
std::unique_ptr<QMESigningValidator> QMESigningValidator::init(
    const std::vector<std::string>& requirementTexts, std::shared_ptr<SigningLog> log) {
  std::unique_ptr<QMESigningValidator> validator(new QMESigningValidator);
  // Set before the loop, since a compile failure is written through it. A null log is replaced by
  // the standard one.
  validator->log_ = log ? std::move(log) : SigningLog::standard();
  for (size_t i = 0; i < requirementTexts.size(); ++i) {
    std::unique_ptr<cs::Requirement> requirement;
    if (cs::Requirement::compile(requirementTexts[i], requirement) != cs::errSecSuccess) {
      validator->log_->diagnosticsFormat("Unable to construct requirements for '%s' (%d)",
                                         requirementTexts[i].c_str(), static_cast<int>(i));
      return nullptr;  // the requirements compiled so far go with the validator
    }
    validator->requirements_.push_back(std::move(requirement));
  }
  return validator;
}

bool QMESigningValidator::meetsRequirements(const cs::StaticCode& code, const std::string& path) const {
  // Without requirements the code object's existence is enough; its signature isn't looked at.
  if (requirements_.empty()) return true;
  // Later systems check nested code through the flag. Older ones use the default flags here and
  // rely on the resource-table walk.
  uint32_t flags = foundation::NSProcessInfoExtensions::isMacOSX8OrBelow() ? cs::kSecCSDefaultFlags
                                                                           : cs::kSecCSCheckNestedCode;
  std::string collected;
  for (size_t i = 0; i < requirements_.size(); ++i) {
    int result = code.checkValidity(flags, requirements_[i].get());
    // The first match wins, and the failures collected so far are dropped unlogged.
    if (result == cs::errSecSuccess) return true;
    // A plain mismatch adds no text; other results, such as a broken signature, do. When nothing
    // matches, one log call carries them all, with empty text if there were only mismatches.
    if (result != cs::errSecCSReqFailed)
      collected += "Validity check failed: (" + std::to_string(i) + ") " + std::to_string(result) + " for '" +
                   path + "'\n";
  }
  log_->diagnostics(collected);
  return false;
}

bool QMESigningValidator::validatePath(const std::string& path) const {
  std::unique_ptr<cs::StaticCode> code;
  if (cs::StaticCode::createWithPath(path, code) != cs::errSecSuccess) return false;
  if (!meetsRequirements(*code, path)) return false;
  // The walk runs after the requirements have passed, and only for bundles.
  return code->isBundle() ? validateV2Resources(code->path()) : true;
}

bool QMESigningValidator::validateFile(const std::string& path, int fd) const {
  std::unique_ptr<cs::StaticCode> code;
  return cs::StaticCode::createWithFile(path, fd, code) == cs::errSecSuccess && meetsRequirements(*code, path);
}

bool QMESigningValidator::validatePid(int32_t pid) const {
  std::unique_ptr<cs::StaticCode> code;
  if (cs::StaticCode::createWithPid(static_cast<pid_t>(pid), code) != cs::errSecSuccess) return false;
  // Comes after the code object is made, so even a validator without requirements refuses a pid
  // that has no process.
  if (requirements_.empty()) return true;
  int result = cs::errSecCSReqFailed;
  for (const auto& requirement : requirements_) {
    result = code->checkValidity(cs::kSecCSDefaultFlags, requirement.get());
    if (result == cs::errSecSuccess) break;
    // Logged at once, unlike in meetsRequirements(), so a line can appear even when a later
    // requirement passes.
    if (result != cs::errSecCSReqFailed)
      log_->diagnosticsFormat("Failed to validate requirements on pid %d: %d", static_cast<int>(pid), result);
  }
  return result == cs::errSecSuccess;
}

bool QMESigningValidator::validateV2Resources(const std::string& bundlePath) const {
  if (!foundation::NSProcessInfoExtensions::isMacOSX8OrBelow()) return true;
  return validateResourceTable(bundlePath);
}

bool QMESigningValidator::validateResourceTable(const std::string& bundlePath) const {
  // Nested code meets the same requirements and, if it is a bundle, gets its own walk. The log is
  // lent by reference, which holds because run() finishes before this call returns.
  return ResourceTableCheck(bundlePath, *log_, [this](const std::string& path) { return validatePath(path); })
      .run();
}

std::vector<uint8_t> QMESigningValidator::generateSHA1(std::string_view data) {
  std::vector<uint8_t> digest(20);
  // Starts at 0, so a digest that can't be started gives an empty vector, not twenty zero bytes.
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha1(), nullptr);
  digest.resize(size);
  return digest;
}

// If the requirement doesn't compile, the null result is kept for the life of the process, and the
// three static checks below then refuse everything.
const QMESigningValidator* QMESigningValidator::quarixRequirements() {
  // Made once, and never destroyed: checks on background threads may still
  // use it while the process exits.
  static const QMESigningValidator* const shared = init({publisherRequirement()}).release();
  return shared;
}

bool QMESigningValidator::isSignedCodeValid(const std::string& path) {
  const QMESigningValidator* validator = quarixRequirements();
  return validator != nullptr && validator->validatePath(path);
}

bool QMESigningValidator::isSignedFileValid(const std::string& path, int fd) {
  const QMESigningValidator* validator = quarixRequirements();
  return validator != nullptr && validator->validateFile(path, fd);
}

bool QMESigningValidator::isSignedProcessValid(int32_t pid) {
  const QMESigningValidator* validator = quarixRequirements();
  return validator != nullptr && validator->validatePid(pid);
}

}  // namespace support
