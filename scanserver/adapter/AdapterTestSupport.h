#pragma once

// The adapter's tests over the scripted engine: a sandbox, both logs and the
// scripted engine in place of the installed one.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "scanserver/adapter/QaviAdapter.h"
#include "scanserver/adapter/QaviCall.h"
#include "scanserver/adapter/QaviLibrary.h"
#include "testing/fakeengine/FakeEngine.h"
#include "testing/logcapture/LogCapture.h"
#include "testing/testkit/SandboxRoot.h"

namespace adaptertest {

class AdapterTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (context.engine) ic_qavi_destroy(&context);
  }

  // Initialises the context (load 0), expecting success.
  void init() { ASSERT_EQ(ic_qavi_init(&context, 0, nullptr), QAVI_S_OK); }
  // The values of SetConfigValue calls, "name=value", in order.
  std::vector<std::string> writes() const {
    std::vector<std::string> out;
    for (const std::string& call : engine.calls("SetConfigValue ")) {
      // "SetConfigValue <name> <type> <value>"
      const size_t name = call.find(' ') + 1;
      const size_t type = call.find(' ', name);
      const size_t value = call.find(' ', type + 1);
      out.push_back(call.substr(name, type - name) + "=" + call.substr(value + 1));
    }
    return out;
  }
  bool syslogHolds(const std::string& text) const {
    const auto texts = syslog.texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  testkit::SandboxRoot root;
  logcapture::DiagnosticsLog diagnostics{root};
  logcapture::SystemLog syslog;
  fakeengine::FakeEngine engine;
  scanserver::ScopedQaviLibrary use{engine};
  scanning_context context;
};

inline bool isEmpty(const scanning_context& c) {
  return !c.engine && !c.stream && !c.notify && !c.cleanupHelper && !c.fileName;
}

inline std::vector<std::string> only(const std::vector<std::string>& all,
                                     const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& entry : all)
    for (const std::string& name : names)
      if (entry.rfind(name + "=", 0) == 0) out.push_back(entry);
  return out;
}

}  // namespace adaptertest
