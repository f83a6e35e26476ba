#pragma once

// What the feature-usage report's tests share: the seven domains in a
// sandbox (not published), a fake profiler, a manual clock with a "main" loop
// of the test's own, and the reports handed to the upload.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "configd/featurefeedback/QAVFeatureFeedback.h"
#include "configd/settings/QAVGlobalSettings.h"
#include "foundation/scandefinition/ScanObject.h"
#include "platform/core/Mutex.h"
#include "platform/profiler/FakeSystemProfiler.h"
#include "platform/runloop/ManualClock.h"
#include "platform/runloop/RunLoop.h"
#include "testing/logcapture/LogCapture.h"
#include "testing/testkit/SandboxRoot.h"

namespace featurefeedbacktest {

// The common domain, counting the customer-identifier requests.
class CommonDomain : public QAVGlobalSettings {
 public:
  CommonDomain(std::string name, std::string identifier, std::optional<std::string> notification)
      : QAVGlobalSettings(std::move(name), std::move(identifier), std::move(notification)) {}
  platform::Value stringForKey(const std::string& key) override {
    if (key == "LiveProtectionCustomerID") ++customerIdRequests;
    return QAVGlobalSettings::stringForKey(key);
  }
  std::atomic<int> customerIdRequests{0};
};

// Members are public: tables of cases change the fixture from outside.
class FeedbackFixture : public ::testing::Test {
 public:
  FeedbackFixture();

  // The reporter over the fixture's domains (null ones left out).
  std::unique_ptr<QAVFeatureFeedback> make(QAVFeatureFeedback::Environment environment);
  std::unique_ptr<QAVFeatureFeedback> make() { return make(environment()); }
  // The fake profiler, the manual clock, the test's loop and the recording upload.
  QAVFeatureFeedback::Environment environment();

  // Settings of a typical installation in every domain, a stored scan with
  // its completion record and the product version 1.2.3.
  void fill();
  // Every domain empty again.
  void clear();
  static void set(QAVGlobalSettings& domain, const std::string& key, platform::Value value) {
    domain.setObject(value, key, platform::Value());
  }
  // The scan record "S1" (and anything `change` does to the scan first).
  void storeScan(const std::string& identifier,
                 const std::function<void(foundation::ScanObject&)>& change = {});

  std::vector<platform::Value> sent() const QX_EXCLUDES(mutex_);
  // Runs the test's loop until `count` reports were handed over.
  bool waitForSent(std::size_t count);

  testkit::ScopedEnv utc{"TZ", "UTC"};
  testkit::SandboxRoot root;
  logcapture::DiagnosticsLog diagnostics{root};
  std::shared_ptr<profilertest::FakeSystemProfiler> profiler =
      std::make_shared<profilertest::FakeSystemProfiler>();
  std::shared_ptr<runlooptest::ManualClock> clock = std::make_shared<runlooptest::ManualClock>();
  platform::RunLoop mainLoop{clock};

  std::unique_ptr<CommonDomain> common;
  std::unique_ptr<QAVGlobalSettings> deviceControl, update, webControl, heartbeat, scans, helm;

 private:
  mutable platform::Mutex mutex_;
  std::vector<platform::Value> sent_ QX_GUARDED_BY(mutex_);
};

// The value at a path of keys and array indices ("scans/0/results"), null when missing.
platform::Value at(const platform::Value& report, const std::string& path);

}  // namespace featurefeedbacktest
