#pragma once

// The engine and the test set, installed once for the whole test program:
// the engine loads its data once per process.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/system/Spawn.h"

#include "testing/enginefixture/EngineFixture.h"

namespace engine_test {

class LoadedEngine : public ::testing::Environment {
 public:
  void SetUp() override {
    root_ = std::make_unique<testkit::SandboxRoot>();
    library_ = std::make_unique<enginefixture::EngineLibrary>(enginefixture::installEngine(*root_));
    enginefixture::installTestSet(*root_);
    enginefixture::EngineObject first(*library_);
    ASSERT_EQ(first.load(), QAVI_S_OK);
  }
  static const enginefixture::EngineLibrary& library() { return *library_; }
  static const testkit::SandboxRoot& root() { return *root_; }

 private:
  static inline std::unique_ptr<testkit::SandboxRoot> root_;
  static inline std::unique_ptr<enginefixture::EngineLibrary> library_;
};

// Runs the probe program (QUARIX_ENGINE_PROBE) in the root; its lines.
inline std::vector<std::string> runProbe(const testkit::SandboxRoot& root,
                                         const std::vector<std::string>& arguments) {
  platform::SpawnOptions options;
  options.path = QUARIX_ENGINE_PROBE;
  options.arguments = arguments;
  options.pipeStdout = true;
  options.environment["QUARIX_ROOT"] = root.path().string();
  auto child = platform::ChildProcess::spawn(options);
  EXPECT_TRUE(child);
  std::vector<std::string> lines;
  if (!child) return lines;
  while (auto line = child->readStdoutLine(std::chrono::seconds(120))) lines.push_back(*line);
  auto status = child->wait(std::chrono::seconds(120));
  EXPECT_TRUE(status && status->success());
  return lines;
}

}  // namespace engine_test
