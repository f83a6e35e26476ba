#include "support/codesign/QMESigningValidator.h"

#include <openssl/evp.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <set>

#include "foundation/extensions/ProcessInfoExtensions.h"
#include "foundation/logger/Logger.h"
#include "platform/codesign/OpenSsl.h"
#include "platform/codesign/SecStatus.h"
#include "platform/codesign/StaticCode.h"
#include "platform/plist/Plist.h"
#include "platform/value/Value.h"

#ifndef QUARIX_SIGNING_ORGANIZATION
#define QUARIX_SIGNING_ORGANIZATION "Quarix Software Ltd."
#endif
#ifndef QUARIX_SIGNING_TEAM
#define QUARIX_SIGNING_TEAM "QX7K2M9P4T"
#endif

namespace support {

namespace cs = platform::codesign;
namespace fs = std::filesystem;

namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size(), fmt, args);
  va_end(args);
  text.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return text;
}

// A digest as the platform describes data in log lines ("<0a0b0c0d 0e>").
std::string describe(const std::vector<uint8_t>& digest) { return platform::Value(digest).description(); }

std::optional<std::vector<uint8_t>> sha1OfFile(const fs::path& path) {
  auto bytes = cs::readFile(path.string());
  if (!bytes) return std::nullopt;
  return QMESigningValidator::generateSHA1(*bytes);
}

}  // namespace

std::string QMESigningValidator::publisherRequirement() {
  return std::string(
             "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] /* exists */ and "
             "certificate leaf[subject.O] = \"") +
         QUARIX_SIGNING_ORGANIZATION + "\" and certificate leaf[subject.OU] = \"" + QUARIX_SIGNING_TEAM +
         "\"";
}

std::unique_ptr<QMESigningValidator> QMESigningValidator::init(
    const std::vector<std::string>& requirementTexts, std::shared_ptr<SigningLog> log) {
  std::unique_ptr<QMESigningValidator> validator(new QMESigningValidator);
  validator->log_ = log ? std::move(log) : SigningLog::standard();
  for (size_t i = 0; i < requirementTexts.size(); ++i) {
    std::unique_ptr<cs::Requirement> requirement;
    if (cs::Requirement::compile(requirementTexts[i], requirement) != cs::errSecSuccess) {
      validator->log_->diagnostics(format("Unable to construct requirements for '%s' (%d)",
                                          requirementTexts[i].c_str(), static_cast<int>(i)));
      return nullptr;  // the requirements compiled so far go with the validator
    }
    validator->requirements_.push_back(std::move(requirement));
  }
  return validator;
}

bool QMESigningValidator::validatePath(const std::string& path) const {
  std::unique_ptr<cs::StaticCode> code;
  if (cs::StaticCode::createWithPath(path, code) != cs::errSecSuccess) return false;
  if (!requirements_.empty()) {
    uint32_t flags = foundation::NSProcessInfoExtensions::isMacOSX8OrBelow() ? cs::kSecCSDefaultFlags
                                                                             : cs::kSecCSCheckNestedCode;
    std::string collected;
    bool passed = false;
    for (size_t i = 0; i < requirements_.size() && !passed; ++i) {
      int result = code->checkValidity(flags, requirements_[i].get());
      if (result == cs::errSecSuccess) {
        passed = true;
      } else if (result != cs::errSecCSReqFailed) {
        collected +=
            format("Validity check failed: (%d) %i for '%s'\n", static_cast<int>(i), result, path.c_str());
      }
    }
    if (!passed) {
      log_->diagnostics(collected);
      return false;
    }
  }
  return code->isBundle() ? validateV2Resources(code->path()) : true;
}

bool QMESigningValidator::validatePid(int32_t pid) const {
  std::unique_ptr<cs::StaticCode> code;
  if (cs::StaticCode::createWithPid(static_cast<pid_t>(pid), code) != cs::errSecSuccess) return false;
  if (requirements_.empty()) return true;
  int result = cs::errSecCSReqFailed;
  for (const auto& requirement : requirements_) {
    result = code->checkValidity(cs::kSecCSDefaultFlags, requirement.get());
    if (result == cs::errSecSuccess) break;
    if (result != cs::errSecCSReqFailed)
      log_->diagnostics(
          format("Failed to validate requirements on pid %d: %d", static_cast<int>(pid), result));
  }
  return result == cs::errSecSuccess;
}

bool QMESigningValidator::validateV2Resources(const std::string& bundlePath) const {
  if (!foundation::NSProcessInfoExtensions::isMacOSX8OrBelow()) return true;
  return validateResourceTable(bundlePath);
}

bool QMESigningValidator::validateResourceTable(const std::string& bundlePath) const {
  const fs::path contents = fs::path(bundlePath) / "Contents";
  const fs::path tablePath = contents / "_CodeSignature" / "CodeResources";
  std::error_code ec;
  if (!fs::exists(tablePath, ec)) {
    log_->diagnostics(format("Missing signature resources file at %s", tablePath.c_str()));
    return false;
  }
  auto table = platform::plist::read(tablePath);
  if (!table || !table->isDictionary()) {
    log_->diagnostics(format("Can not read signature at %s", tablePath.c_str()));
    return false;
  }
  const platform::Value* files2 = table->find("files2");
  if (files2 == nullptr || !files2->isDictionary()) {
    log_->diagnostics(format("Signature is version 1 for path %s", bundlePath.c_str()));
    return true;
  }

  std::set<std::string> exempt = {"PkgInfo", "Info.plist"};
  if (auto info = platform::plist::read(contents / "Info.plist")) {
    if (const platform::Value* executable = info->find("CFBundleExecutable");
        executable && executable->isString())
      exempt.insert("MacOS/" + *executable->asString());
  }

  auto attributesFailed = [this](const std::string& path, const std::error_code& error) {
    log_->diagnostics(
        format("Unable to acquire attributes of %s. %s", path.c_str(), error.message().c_str()));
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Unable to aquire attributes of %s. %s", path.c_str(),
               error.message().c_str());
    return false;
  };
  platform::Dictionary remaining = files2->dictionaryValue();
  fs::recursive_directory_iterator it(contents, ec), end;
  if (ec) return attributesFailed(contents.string(), ec);
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string relative = it->path().lexically_relative(contents).generic_string();
    if (exempt.count(relative) != 0 || relative.rfind("_CodeSignature", 0) == 0) continue;
    const std::string full = it->path().lexically_normal().string();
    const char* rel = relative.c_str();
    const char* bundle = bundlePath.c_str();

    std::error_code statError;
    fs::file_status status = it->symlink_status(statError);
    if (statError) return attributesFailed(full, statError);
    const bool folder = fs::is_directory(status);
    const platform::Value* entry = remaining.find(relative);

    if (entry == nullptr) {
      if (folder) continue;
      log_->diagnostics(format("File %s added to bundle %s", rel, bundle));
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "File %s added to bundle %s", rel, bundle);
      return false;
    }

    auto hashMatches = [&](const platform::Data& expected) {
      auto found = sha1OfFile(it->path());
      if (found && *found == expected) return true;
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "File %s changed in bundle %s\n\texpected:%s, found:%s", rel,
                 bundle, describe(expected).c_str(), found ? describe(*found).c_str() : "(null)");
      return false;
    };
    auto unexpected = [&] {
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "Unexpected resorce entry for %s", full.c_str());
      return false;
    };

    if (const platform::Dictionary* rules = entry->asDictionary()) {
      const platform::Value* hash = rules->find("hash");
      const platform::Data* expected = hash ? hash->asData() : nullptr;
      if (rules->contains("requirement")) {
        // Nested code with its own signature: checked as a whole, not walked.
        if (folder) it.disable_recursion_pending();
        if (!validatePath(full)) return false;
      } else if (rules->contains("optional")) {
        // Checked when it is there and readable; a missing hash cannot match.
        if (!folder && cs::readFile(full)) {
          if (expected == nullptr) return unexpected();
          if (!hashMatches(*expected)) return false;
        }
      } else {
        // Neither optional nor nested: the file must be there with the recorded hash.
        if (folder || expected == nullptr) return unexpected();
        if (!hashMatches(*expected)) return false;
      }
    } else if (const platform::Data* digest = entry->asData()) {
      if (folder) return unexpected();
      if (!hashMatches(*digest)) return false;
    } else {
      return unexpected();
    }
    remaining.erase(relative);
  }
  if (ec) return attributesFailed(contents.string(), ec);

  // Optional entries may be missing; any other entry left over is a removed file.
  platform::Dictionary missing;
  for (const auto& [key, value] : remaining) {
    const platform::Dictionary* rules = value.asDictionary();
    if (rules != nullptr && rules->contains("optional") && !rules->contains("requirement")) continue;
    missing.set(key, value);
  }
  if (!missing.empty()) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Files missing from bundle %s\n%s", bundlePath.c_str(),
               platform::Value(missing).description().c_str());
    return false;
  }
  return true;
}

std::vector<uint8_t> QMESigningValidator::generateSHA1(std::string_view data) {
  std::vector<uint8_t> digest(20);
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha1(), nullptr);
  digest.resize(size);
  return digest;
}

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

bool QMESigningValidator::isSignedProcessValid(int32_t pid) {
  const QMESigningValidator* validator = quarixRequirements();
  return validator != nullptr && validator->validatePid(pid);
}

}  // namespace support
