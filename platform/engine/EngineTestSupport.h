#pragma once

// The engine and the test set, installed once for the whole test program:
// the engine loads its data once per process.

#include <gtest/gtest.h>

#include <memory>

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

}  // namespace engine_test
