/*
 * Feeds Mac-style paths to the platform's path mapping and compares each result with the Linux
 * place expected below a root directory. The two tables share one test body: every row puts its
 * own value in QUARIX_ROOT, then asks for a single path. The remaining tests work either on the
 * pure name mapping, which involves no root, or inside a SandboxRoot, which supplies a real
 * temporary directory as the root for as long as it lives. Since the root comes from the process
 * environment, it has to be in place before a path is asked for.
 */
#include "platform/core/SystemPath.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <ostream>

#include "platform/core/SystemLayout.h"
#include "platform/plist/Plist.h"
#include "platform/system/Users.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

// Holds one table row. The result is compared as an exact string, so a trailing slash matters:
// "/Users/alice/" must keep its slash, while "/Users" must not gain one.
struct RootCase {
  const char* root;  // nullptr: unset
  const char* path;
  const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RootCase. The null check is needed because streaming a null char pointer is undefined behaviour.
void PrintTo(const RootCase& c, std::ostream* os) {
  *os << "root=" << (c.root ? c.root : "(unset)") << " path=" << c.path;
}

class SystemPathTest : public ::testing::TestWithParam<RootCase> {};

TEST_P(SystemPathTest, MapsBelowRoot) {
  const RootCase& c = GetParam();
  // Must precede the systemPath call, as the row's expectation holds only under this root.
  testkit::ScopedEnv env("QUARIX_ROOT", c.root);
  EXPECT_EQ(platform::systemPath(c.path), c.expected);
}

// Edge cases of the root itself. Unset, empty and "/" all add no prefix; "/tmp/r" and "/tmp/r/"
// give the same kind of result, with no doubled slash; a relative path comes back unchanged even
// when a root is set.
INSTANTIATE_TEST_SUITE_P(
    Roots, SystemPathTest,
    ::testing::Values(RootCase{nullptr, "/Library/Preferences/a.plist", "/var/opt/quarix/preferences/a.plist"},
                      RootCase{"", "/dev/quarix0", "/dev/quarix0"}, RootCase{"/", "/var/run/x", "/run/quarix/x"},
                      RootCase{"/tmp/r", "/Library/Quarix Anti-Virus/qau.plist", "/tmp/r/opt/quarix/qau.plist"},
                      RootCase{"/tmp/r/", "/var/run/quarix/do/n", "/tmp/r/run/quarix/do/n"},
                      RootCase{"/tmp/r", "relative/path", "relative/path"}));

// Every place the system names, with the root at /r; homes lie below the
// default home root.
INSTANTIATE_TEST_SUITE_P(
    Layout, SystemPathTest,
    ::testing::Values(
        RootCase{"/r", "/Library/Quarix Anti-Virus", "/r/opt/quarix"},
        RootCase{"/r", "/Library/Quarix Anti-Virus/VDL/vvf.xml", "/r/opt/quarix/VDL/vvf.xml"},
        RootCase{"/r", "/Library/Quarix Anti-Virus/product-info.plist", "/r/opt/quarix/product-info.plist"},
        // Single files of the product folder written while it runs.
        RootCase{"/r", "/Library/Quarix Anti-Virus/Quarix.keychain", "/r/var/opt/quarix/Quarix.keychain"},
        RootCase{"/r", "/Library/Quarix Anti-Virus/QuarixSecure.keychain", "/r/var/opt/quarix/QuarixSecure.keychain"},
        RootCase{"/r", "/Library/Quarix Anti-Virus/com.quarix.qxl.plist", "/r/var/opt/quarix/com.quarix.qxl.plist"},
        RootCase{"/r", "/Library/Quarix Anti-Virus/Keys/Heartbeat/k.pem", "/r/var/opt/quarix/Keys/Heartbeat/k.pem"},
        RootCase{"/r", "/Library/Quarix Anti-Virus/Certificates/Heartbeat_Cert_Label",
                 "/r/var/opt/quarix/Certificates/Heartbeat_Cert_Label"},
        RootCase{"/r", "/Library/Quarix Anti-Virus/Certificates/Server_Cert_Label",
                 "/r/opt/quarix/Certificates/Server_Cert_Label"},
        RootCase{"/r", "/Library/Quarix Anti-Virus/Quarix.keychain.lock",
                 "/r/opt/quarix/Quarix.keychain.lock"},  // a name only begins like the file's
        RootCase{"/r", "/Library/Preferences/com.quarix.qav.plist", "/r/var/opt/quarix/preferences/com.quarix.qav.plist"},
        RootCase{"/r", "/Library/Caches/com.quarix.qav/cache.dat", "/r/var/cache/quarix/com.quarix.qav/cache.dat"},
        RootCase{"/r", "/Library/Logs/QuarixDiagnostics.gz", "/r/var/log/quarix/QuarixDiagnostics.gz"},
        RootCase{"/r", "/Library/Logs", "/r/var/log/quarix"},
        RootCase{"/r", "/var/log/install.log", "/r/var/log/quarix/install.log"},
        RootCase{"/r", "/Library/Application Support/Quarix/Receipts/a", "/r/var/opt/quarix/support/Receipts/a"},
        RootCase{"/r", "/Library/Application Support/Quarix/onaccessconfig.plist", "/r/etc/opt/quarix/onaccessconfig.plist"},
        RootCase{"/r", "/Library/Application Support/Quarix/webprotectionconfig.plist",
                 "/r/etc/opt/quarix/webprotectionconfig.plist"},
        RootCase{"/r", "/Library/Application Support/Quarix/updateconfig.plist", "/r/etc/opt/quarix/updateconfig.plist"},
        RootCase{"/r", "/Library/Application Support/Quarix Anti-Virus/Scans/s.plist", "/r/var/opt/quarix/Scans/s.plist"},
        RootCase{"/r", "/var/run/com.quarix.qav.scan", "/r/run/quarix/com.quarix.qav.scan"},
        RootCase{"/r", "/private/var/run/com.quarix.qau.ipc", "/r/run/quarix/com.quarix.qau.ipc"},
        RootCase{"/r", "/Users/Shared/Infected/", "/r/var/opt/quarix/infected/"},
        RootCase{"/r", "/Applications/Quarix Anti-Virus.app", "/r/opt/quarix/applications/Quarix Anti-Virus.app"},
        RootCase{"/r", "/Users", "/r/home"},
        RootCase{"/r", "/Users/Shared/sample.txt", "/r/home/Shared/sample.txt"},
        // Below a home.
        RootCase{"/r", "/Users/alice/Library/Logs/Quarix Anti-Virus/Scans/1.log",
                 "/r/home/alice/.local/state/quarix/Quarix Anti-Virus/Scans/1.log"},
        RootCase{"/r", "/Users/alice/Library/Application Support/Quarix Anti-Virus/Scans",
                 "/r/home/alice/.local/share/quarix/Scans"},
        RootCase{"/r", "/Users/alice/Documents/report.pdf", "/r/home/alice/Documents/report.pdf"},
        RootCase{"/r", "/Users/alice/", "/r/home/alice/"},
        // Another product's file, places the table does not name, and
        // places that already are this machine's.
        RootCase{"/r", "/Library/Preferences/com.apple.TimeMachine.plist",
                 "/r/Library/Preferences/com.apple.TimeMachine.plist"},
        RootCase{"/r", "/Library/Widgets", "/r/Library/Widgets"},
        RootCase{"/r", "/Library/LogsArchive", "/r/Library/LogsArchive"},
        RootCase{"/r", "/private/var/log/system.log", "/r/private/var/log/system.log"},
        RootCase{"/r", "/var/runner", "/r/var/runner"},
        RootCase{"/r", "/opt/quarix/VDL/vvf.xml", "/r/opt/quarix/VDL/vvf.xml"},
        RootCase{"/r", "/var/log/quarix/QuarixDiagnostics.gz", "/r/var/log/quarix/QuarixDiagnostics.gz"},
        RootCase{"/r", "/run/quarix/configd.lock", "/r/run/quarix/configd.lock"}));

TEST(SystemLayoutTest, TheHomeRootIsTheInstallSetting) {
  testkit::SandboxRoot sandbox;
  sandbox.makeDir("/Library/Quarix Anti-Virus/Settings");
  // The settings file is written through systemPath as well, so it lands in the sandbox where the
  // mapping will look for it. ASSERT rather than EXPECT, because the checks below mean nothing
  // without the file.
  ASSERT_TRUE(platform::plist::write(platform::systemPath("/Library/Quarix Anti-Virus/Settings/platform.plist"),
                                     platform::Dictionary{{"UserHomeRoot", "/srv/homes/"}},
                                     platform::plist::Format::Xml));
  // Three steps meet here: /Users becomes /srv/homes with the setting's trailing slash dropped,
  // Library/Logs below the home becomes .local/state/quarix, and the sandbox root goes in front.
  EXPECT_EQ(platform::systemPath("/Users/bob/Library/Logs"), sandbox.path().string() + "/srv/homes/bob/.local/state/quarix");
  // linuxPlace gives the place without the root in front, and takes the home root as a function to
  // call.
  EXPECT_EQ(platform::linuxPlace("/Users", &platform::userHomeRoot), "/srv/homes");
}

// homePlace takes a path relative to a home, without a leading slash, and returns one of the same
// kind. The product folder's name is kept below Library/Logs but absorbed below
// Library/Application Support.
TEST(SystemLayoutTest, PlacesBelowAHomeFromThePasswordDatabase) {
  EXPECT_EQ(platform::homePlace("Library/Logs/Quarix Anti-Virus/Scans"), ".local/state/quarix/Quarix Anti-Virus/Scans");
  EXPECT_EQ(platform::homePlace("Library/Application Support/Quarix Anti-Virus"), ".local/share/quarix");
  // Caches in a home stay where they are, unlike the system-wide /Library/Caches, which the table
  // above maps to /var/cache/quarix.
  EXPECT_EQ(platform::homePlace("Library/Caches"), "Library/Caches");
  EXPECT_EQ(platform::homePlace("Documents"), "Documents");
}

TEST(SandboxRootTest, SetsAndRestoresRoot) {
  // Declared outside the inner block so that the path can still be checked after the sandbox is
  // destroyed.
  std::filesystem::path made;
  {
    testkit::SandboxRoot sandbox;
    made = sandbox.path();
    EXPECT_TRUE(std::filesystem::is_directory(made));
    EXPECT_EQ(platform::systemRoot(), made);
    // /Library alone has no mapping of its own, so it only gains the root.
    EXPECT_EQ(platform::systemPath("/Library"), (made / "Library").string());
  }
  EXPECT_FALSE(std::filesystem::exists(made));
}

}  // namespace
