#include "testing/testkit/SandboxRoot.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/codesign/StaticCode.h"
#include "platform/core/SystemPath.h"

namespace testkit {

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    ::setenv(name_.c_str(), value, 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

TempDir::TempDir(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + tmpl);
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

SandboxRoot::SandboxRoot() : dir_("quarix-root"), env_("QUARIX_ROOT", dir_.path().c_str()) {
  // As in every installation, the maker's root lies in the product's
  // resources: here the build's development root, so what the build signed
  // is the maker's code inside the sandbox too.
  const std::filesystem::path root = platform::systemPath(platform::codesign::kMakerRootCertificatePlace);
  std::filesystem::create_directories(root.parent_path());
  std::filesystem::copy_file(QUARIX_DEV_ROOT_CERTIFICATE, root);
}

std::filesystem::path SandboxRoot::makeDir(const std::string& absolutePath) const {
  std::filesystem::path p = platform::systemPath(absolutePath);
  std::filesystem::create_directories(p);
  return p;
}

}  // namespace testkit
