/*
 * Decides who may use a service and which paths it may act on. Callers are judged by effective uid
 * first and signature second; paths are judged by their resolved form against the system root.
 */
#include "services/common/TrustedCaller.h"

#include "platform/core/SystemPath.h"
#include "support/codesign/CallerCheck.h"

namespace services {

// Root is accepted without a signature check.
bool isTrustedCaller(pid_t pid, uid_t effectiveUid) {
  return effectiveUid == 0 || support::SigningCallerCheck().isTrustedCaller(pid);
}

bool isTrustedConnection(const platform::xpc::Connection& connection) {
  return isTrustedCaller(connection.processIdentifier(), connection.effectiveUserIdentifier());
}

bool insideSystemRoot(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path root = std::filesystem::weakly_canonical(platform::systemRoot(), error);
  if (error) return false;
  // With "/" as the root, every path passes, even a relative one.
  if (root == root.root_path()) return true;
  if (!path.is_absolute()) return false;
  const std::filesystem::path target = std::filesystem::weakly_canonical(path, error);
  if (error) return false;
  const std::string r = root.string(), t = target.string();
  // With root "/tmp/box" (8 characters), "/tmp/box/a" passes; "/tmp/box2/a" fails on the separator
  // at index 8, and "/tmp/box" itself fails on length.
  return t.size() > r.size() + 1 && t.compare(0, r.size(), r) == 0 && t[r.size()] == '/';
}

}  // namespace services
