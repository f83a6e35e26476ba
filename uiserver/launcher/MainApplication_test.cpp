// The launcher against the main application's stand-in, a real process the
// workspace starts and the activation notification reaches.
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/ui/Workspace.h"
#include "testing/testkit/Eventually.h"
#include "testing/testkit/SandboxRoot.h"
#include "uiserver/launcher/QMEQuarixVidaVavaz.h"

namespace {

// A file that does not exist yet reads as an empty string, so the polling below can begin before
// the application has written anything.
std::string recorded(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MainApplication, StartedWhenAbsentThenActivated) {
  testkit::TempDir dir;
  const auto record = dir.path() / "main-app.record";
  // Set before the launch, so that the started process can find the file it is to write.
  testkit::ScopedEnv recordTo("QUARIX_MAIN_APP_RECORD", record.c_str());
  platform::ui::SystemWorkspace workspace;
  std::vector<std::string> lines;
  uiserver::QMEQuarixVidaVavaz launcher(workspace, QUARIX_MAIN_APP, uiserver::distributedPoster(),
                                        [&](std::string_view, const std::string& line) { lines.push_back(line); });
  launcher.launchWithArgument(uiserver::kQMEQuarixVidaVavazOpenScanWindow);
  // The launch returns without waiting for the application's first line, hence the polling.
  ASSERT_TRUE(testkit::eventually([&] { return recorded(record).find("started openScanWindow\n") != std::string::npos; }));
  const auto running = workspace.runningApplication(QUARIX_MAIN_APP);
  // The pid is dereferenced below, also for the final signal, so the test must stop here without
  // one.
  ASSERT_TRUE(running);

  launcher.launchWithArgument(uiserver::kQMEQuarixVidaVavazOpenQuarantineWindow);
  // One entry for two calls: the first started the application and only the second activated it.
  EXPECT_EQ(workspace.activations(), std::vector<pid_t>{*running});
  EXPECT_TRUE(testkit::eventually(
      [&] { return recorded(record).find("activate openQuarantineWindow\n") != std::string::npos; }));
  EXPECT_EQ(lines.back(), "Post notification for Quarix Anti-Virus with argument openQuarantineWindow");
  ::kill(*running, SIGTERM);
}

}  // namespace
