#pragma once

// Test support of the HTTP sources: a loopback server over a folder, run in
// a sandbox root, on the plain path or the 10.9 wrapper path.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <istream>
#include <memory>
#include <optional>
#include <string>

#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"
#include "platform/system/OsVersion.h"
#include "testing/httpserver/HttpServerProcess.h"
#include "testing/testkit/SandboxRoot.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/catalogue_exceptions.h"
#include "updatelib/bramble/retailer/exception.h"
#include "updatelib/bramble/retailer/http_exceptions.h"
#include "updatelib/bramble/retailer/package_source.h"

namespace brambletest {

// The path a test runs on: the platform's streams, or the wrapper of 10.9.
enum class stream_path { plain, mavericks };

inline std::string path_name(const ::testing::TestParamInfo<stream_path>& info) {
  return info.param == stream_path::plain ? "plain" : "at_10_9";
}

// How a read ended: the body, or the kind and text of what was thrown.
struct outcome {
  std::string kind;  // "ok", "null", or the exception's class
  std::string text;  // the body, or what()
};

// Opens the file and reads it whole through the istream (bad state
// rethrown), as a reader of the library does.
inline outcome fetch(const bramble::package_source& source, const std::wstring& name) {
  try {
    auto stream = source.read_stream(bramble::file_location(name));
    if (!stream) return {"null", ""};
    stream->exceptions(std::ios::badbit);
    std::string body;
    char buffer[65536];
    while (stream->read(buffer, sizeof buffer) || stream->gcount() > 0)
      body.append(buffer, static_cast<std::size_t>(stream->gcount()));
    return {"ok", body};
  } catch (const bramble::http_authentication_error& e) {
    return {"http_authentication_error", e.what()};
  } catch (const bramble::proxy_authentication_error& e) {
    return {"proxy_authentication_error", e.what()};
  } catch (const bramble::http_server_exception& e) {
    return {"http_server_exception", e.what()};
  } catch (const bramble::gateway_error& e) {
    return {"gateway_error " + std::to_string(e.code()), e.what()};
  } catch (const bramble::stream_exception& e) {
    return {"stream_exception", e.what()};
  } catch (const std::exception& e) {
    return {"other", e.what()};
  }
}

// A sandbox root, a folder of files and the loopback server over it.
class http_fixture {
 public:
  explicit http_fixture(stream_path path) {
    if (path == stream_path::mavericks) version_.emplace(platform::OsVersion::fromKernelMajor(13));
  }

  // Starts the server over the folder with more options; "base/marker"
  // is always there.
  httpserver::HttpServerProcess& serve(std::vector<std::string> options = {}) {
    put("base/marker", "marker");
    options.insert(options.begin(), {"--root", files_.path().string()});
    server_ = std::make_unique<httpserver::HttpServerProcess>(std::move(options));
    return *server_;
  }
  httpserver::HttpServerProcess& server() { return *server_; }

  // Writes a file of the served folder.
  void put(const std::string& name, const std::string& content) {
    const auto file = files_.path() / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }

  // What an error adds after its own text for a request of `path`: "HTTP
  // 503", "no answer in time", ... then " from <host:port> for <path>".
  std::string fault(const std::string& what, const std::string& path) const {
    return ": " + what + " from 127.0.0.1:" + std::to_string(server_->port()) + " for " + path;
  }
  std::string url(const std::string& path, const std::string& address = "127.0.0.1") const {
    return "http://" + address + ":" + std::to_string(server_->port()) + path;
  }
  std::wstring wurl(const std::string& path, const std::string& address = "127.0.0.1") const {
    return utils::NarrowToWide(url(path, address));
  }

  // The streams' connect and idle time-outs, in seconds.
  void set_timeouts(const std::string& seconds) const {
    platform::Dictionary settings{{"ConnectTimeout", seconds}, {"IdleTimeout", seconds}};
    std::filesystem::create_directories(platform::installSettingsPath("http").parent_path());
    ASSERT_TRUE(platform::plist::write(platform::installSettingsPath("http"), platform::Value(settings),
                                       platform::plist::Format::Xml));
  }

  const testkit::SandboxRoot& root() const { return root_; }
  const std::filesystem::path& folder() const { return files_.path(); }

 private:
  testkit::SandboxRoot root_;
  testkit::TempDir files_{"quarix-http-files"};
  std::optional<platform::ScopedOsVersion> version_;
  std::unique_ptr<httpserver::HttpServerProcess> server_;
};

}  // namespace brambletest
