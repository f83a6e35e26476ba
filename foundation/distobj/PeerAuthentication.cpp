/*
 * Builds two 16-byte tokens from a table and the boot time. A token call picks its table from the
 * install settings or the compiled-in default, mixes the first eight bytes with partners from the
 * same table, and XORs the low boot-time byte into the whole. Nothing is cached, so each call
 * looks up the setting again.
 */
#include "foundation/distobj/PeerAuthentication.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/settings/InstallSettings.h"
#include "platform/system/ProcessInfo.h"

namespace {

using Table = std::array<std::uint8_t, 16>;

constexpr Table kSystemProfileTable = {0x5a, 0x1f, 0xc3, 0x87, 0x2e, 0x94, 0x6b, 0xd0,
                                       0x39, 0xe5, 0x72, 0x0c, 0xb8, 0x4d, 0xa1, 0x66};
constexpr Table kClientProfileTable = {0xa7, 0x3c, 0x58, 0xf1, 0x0e, 0x9b, 0x64, 0x2d,
                                       0xc6, 0x83, 0x17, 0xea, 0x4f, 0xb2, 0x75, 0x19};

Table table(const char* key, const Table& builtIn) {
  auto configured = platform::installSetting("PeerAuthentication", key);
  // A setting of another length is ignored as a whole, which keeps the fixed 16-byte copy below
  // within its bounds.
  if (!configured || configured->size() != builtIn.size()) return builtIn;
  Table result;
  std::memcpy(result.data(), configured->data(), result.size());
  return result;
}

std::uint8_t bootByte(double bootTime) {
  // The signed 64-bit step lets negative times through: -1.0 becomes -1, whose low byte is 0xff.
  return static_cast<std::uint8_t>(static_cast<std::int64_t>(std::trunc(bootTime)) & 0xff);
}

// Bytes below 8 are first mixed with a partner byte of the same table:
// 15 - i for the system token, i + 7 for the client token.
platform::Data derive(const Table& t, bool systemToken, double bootTime) {
  const std::uint8_t boot = bootByte(bootTime);
  platform::Data token(16);
  for (std::size_t i = 0; i < 16; ++i) {
    std::uint8_t byte = t[i];
    // Partners are read from t, not from token, so mixed bytes never feed later ones. For the
    // client i = 0 pairs with 7 and i = 7 with 14.
    if (i < 8) byte ^= t[systemToken ? 15 - i : i + 7];
    token[i] = byte ^ boot;
  }
  return token;
}

}  // namespace

double systemBootTime() {
  if (auto boot = platform::bootTime()) return static_cast<double>(*boot);
  // ENOENT stands in when errno is 0, which would otherwise print a success text.
  std::fprintf(stderr, "sysctl: %s\n", std::strerror(errno ? errno : ENOENT));
  return -1.0;
}

platform::Data systemProfileDataForBootTime(double bootTime) {
  return derive(table("SystemProfileTable", kSystemProfileTable), true, bootTime);
}

platform::Data clientProfileDataForBootTime(double bootTime) {
  return derive(table("ClientProfileTable", kClientProfileTable), false, bootTime);
}

platform::Data systemProfileData() { return systemProfileDataForBootTime(systemBootTime()); }
platform::Data clientProfileData() { return clientProfileDataForBootTime(systemBootTime()); }
