/*
 * Runs the demo program as a child on a private X display and checks its output, exit status and
 * picture file. The reads follow the order in which the demo prints: the docked line, then the
 * screenshot line, then the exit.
 */
#include "testing/xdisplay/XDisplay.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/testkit/SandboxRoot.h"

namespace {

// The one test on a real X display: the adapter's icon docks in a tray and
// the screen is saved as a picture.
TEST(XDisplaySmoke, TheDemoIconDocksAndTheScreenIsGrabbed) {
  if (!xdisplaytest::XDisplay::available()) GTEST_SKIP() << "Xvfb or trayer is not installed";
  std::string reason;
  auto x = xdisplaytest::XDisplay::start(&reason);
  ASSERT_TRUE(x) << reason;
  testkit::TempDir dir;
  const std::string png = (dir.path() / "screen.png").string();
  platform::SpawnOptions demo;
  demo.path = QUARIX_UI_DEMO;
  demo.arguments = {png, QUARIX_UISERVER_RESOURCES};
  demo.environment = x->programEnvironment();
  demo.pipeStdout = true;
  auto child = platform::ChildProcess::spawn(demo);
  ASSERT_TRUE(child);
  // Waits longer than the demo's own 30 s limit, so a missing tray shows up as its "not docked"
  // line.
  auto docked = child->readStdoutLine(std::chrono::seconds(60));
  ASSERT_TRUE(docked);
  EXPECT_EQ(docked->rfind("docked ", 0), 0u) << *docked;
  auto shot = child->readStdoutLine(std::chrono::seconds(60));
  ASSERT_TRUE(shot);
  EXPECT_EQ(*shot, "screenshot " + png);
  auto status = child->wait(std::chrono::seconds(60));
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  std::ifstream in(png, std::ios::binary);
  char magic[8] = {};
  in.read(magic, 8);
  // A missing file leaves zeros in magic, which differ from the PNG signature.
  EXPECT_EQ(std::string(magic, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

}  // namespace
