/*
 * Wraps the reentrant user and group calls of the C library so that callers get their own copies
 * or nothing. Both user look-ups hand their call as a lambda to one loop that grows the buffer;
 * the group look-up has a loop of the same shape. The last two functions read install settings,
 * with the gid of "sudo" feeding the default of the first.
 */
#include "platform/system/Users.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/settings/InstallSettings.h"

namespace platform {

namespace {

// sysconf gives -1 when the system names no limit; 16384 is then the first size, which the loops
// below can grow.
size_t bufferSize(int name) {
  long size = ::sysconf(name);
  return size > 0 ? static_cast<size_t>(size) : 16384;
}

UserRecord toRecord(const passwd& pw) {
  UserRecord record;
  record.name = pw.pw_name ? pw.pw_name : "";
  std::string gecos = pw.pw_gecos ? pw.pw_gecos : "";
  // Without a comma find() gives npos and the whole field is kept; "Web Admin,Room 5" gives "Web
  // Admin".
  record.fullName = gecos.substr(0, gecos.find(','));
  record.uid = pw.pw_uid;
  record.gid = pw.pw_gid;
  record.home = pw.pw_dir ? pw.pw_dir : "";
  record.shell = pw.pw_shell ? pw.pw_shell : "";
  return record;
}

template <typename Lookup>
std::optional<UserRecord> lookUp(Lookup lookup) {
  std::vector<char> buffer(bufferSize(_SC_GETPW_R_SIZE_MAX));
  for (;;) {
    passwd pw{};
    passwd* found = nullptr;
    int rc = lookup(&pw, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit. Starting at 16384, six doublings reach 1048576 bytes,
    // where a further ERANGE counts as not found.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return std::nullopt;
    // The pointers in `pw` lead into `buffer`, so the strings are copied before it goes away.
    return toRecord(pw);
  }
}

}  // namespace

std::optional<UserRecord> userByUid(uid_t uid) {
  return lookUp([uid](passwd* pw, char* buf, size_t len, passwd** out) {
    return ::getpwuid_r(uid, pw, buf, len, out);
  });
}

std::optional<UserRecord> userByName(const std::string& name) {
  return lookUp([&name](passwd* pw, char* buf, size_t len, passwd** out) {
    return ::getpwnam_r(name.c_str(), pw, buf, len, out);
  });
}

std::optional<gid_t> groupIdByName(const std::string& name) {
  std::vector<char> buffer(bufferSize(_SC_GETGR_R_SIZE_MAX));
  for (;;) {
    group gr{};
    group* found = nullptr;
    int rc = ::getgrnam_r(name.c_str(), &gr, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return std::nullopt;
    return gr.gr_gid;
  }
}

gid_t adminGroupId() {
  // Debian's administrators are the members of "sudo"; without that group,
  // root's own group.
  std::optional<gid_t> sudo = groupIdByName("sudo");
  std::string value = installSetting("platform", "AdminGroupID", std::to_string(sudo.value_or(0)));
  char* end = nullptr;
  unsigned long id = std::strtoul(value.c_str(), &end, 10);
  // A value without digits, or with something after them such as "80x", gives group 0.
  if (end == value.c_str() || *end != '\0') return 0;
  return static_cast<gid_t>(id);
}

std::string userHomeRoot() { return installSetting("platform", "UserHomeRoot", "/home"); }

}  // namespace platform
