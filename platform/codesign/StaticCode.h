#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/codesign/Requirement.h"
#include "platform/codesign/SecStatus.h"

namespace platform::codesign {

// A code item to check: a file, a bundle (folder) or the executable of a
// running process. A process's executable is held open from creation on, so
// its check reads the very file the process runs even when the path has been
// replaced since; its signature is the one beside the path it was started from.
class StaticCode {
 public:
  // errSecSuccess with `out` set, or errSecCSStaticCodeNotFound.
  static int createWithPath(const std::string& path, std::unique_ptr<StaticCode>& out);
  // errSecSuccess with `out` set, or errSecCSNoSuchCode.
  static int createWithPid(pid_t pid, std::unique_ptr<StaticCode>& out);
  // The regular file open as `fd` (kept open by a duplicate), whose
  // signature lies beside `path`: its check reads the very file opened, even
  // when the path has been replaced since. errSecSuccess with `out` set, or
  // errSecCSStaticCodeNotFound.
  static int createWithFile(const std::string& path, int fd, std::unique_ptr<StaticCode>& out);

  ~StaticCode();
  StaticCode(const StaticCode&) = delete;
  StaticCode& operator=(const StaticCode&) = delete;

  const std::string& path() const { return path_; }
  bool isBundle() const { return bundle_; }

  // The validity check: the item must match its signature (or, without one,
  // be a file of an installed package, unchanged), the signer's chain must be
  // sound, and the requirement (when given) must hold. Answers errSecSuccess,
  // errSecCSReqFailed, errSecCSUnsigned, errSecCSSignatureFailed or
  // errSecCSBadResource. Flags are accepted for the callers' sake: a bundle's
  // seal always covers all of its files, nested code included.
  int checkValidity(uint32_t flags, const Requirement* requirement) const;

 private:
  StaticCode() = default;
  std::string path_;
  bool bundle_ = false;
  int fd_ = -1;  // a running process's executable or an open file, else -1
};

// Where the installation lays down the maker's root certificates (a PEM file
// of the product's resources).
inline constexpr const char* kMakerRootCertificatePlace =
    "/Library/Quarix Anti-Virus/Resources/MakerRootCertificate.pem";

// Fingerprints of the maker's root certificates: the PEM file named by the
// install setting "codesign"/"MakerRootCertificate" (default: the system path
// of kMakerRootCertificatePlace). Read on every call, so an installation can
// change it.
std::vector<Sha256> makerRootFingerprints();

}  // namespace platform::codesign
