#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "updatelib/bramble/retailer/package_source.h"

namespace QU {

// The file operations a synchronise's commit makes in the local repository:
// names relative to it. Tests put a double in front to fail one of them.
class RepositoryFiles {
 public:
  virtual ~RepositoryFiles() = default;
  virtual bramble::shared_ptr<std::ostream> write_stream(const std::wstring& name) const = 0;
  virtual std::wstring file_name(const std::wstring& name) const = 0;
  virtual void erase(const std::wstring& name) const = 0;
  virtual void rename(const std::wstring& from, const std::wstring& to) const = 0;
};

// The local repository's own operations.
class SourceFiles : public RepositoryFiles {
 public:
  explicit SourceFiles(bramble::shared_ptr<bramble::mutable_package_source> local) : local_(std::move(local)) {}
  bramble::shared_ptr<std::ostream> write_stream(const std::wstring& name) const override {
    return local_->write_stream(name);
  }
  std::wstring file_name(const std::wstring& name) const override { return local_->file_name(name); }
  void erase(const std::wstring& name) const override { local_->erase(name); }
  void rename(const std::wstring& from, const std::wstring& to) const override { local_->rename(from, to); }

 private:
  bramble::shared_ptr<bramble::mutable_package_source> local_;
};

// Makes the commit's file operations over the local repository.
using RepositoryFilesMaker =
    std::function<std::unique_ptr<RepositoryFiles>(const bramble::shared_ptr<bramble::mutable_package_source>&)>;

}  // namespace QU
