/*
 * Chooses between verdict 0 and 2 for the time a check runs, and looks on disk for the signature
 * file that the maker's case depends on.
 */
#include "scanserver/sigcheck/PendingVerdict.h"

#include <sys/stat.h>

#include "platform/codesign/CodeDigest.h"

int verdictWhileChecking(SignatureCheckKind kind, std::uint32_t uid, bool signatureBeside) {
  constexpr int kUntrusted = 0;
  constexpr int kPending = 2;
  switch (kind) {
    case SignatureCheckKind::timeMachine:
      return uid == 0 ? kPending : kUntrusted;
    case SignatureCheckKind::maker:
      return signatureBeside ? kPending : kUntrusted;
  }
  return kUntrusted;
}

bool hasSignatureBeside(const std::string& executablePath) {
  struct stat st {};
  const std::string signature = platform::codesign::signaturePath(executablePath, false);
  // stat follows symbolic links, so a link to a regular file counts.
  return ::stat(signature.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
