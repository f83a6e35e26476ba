#pragma once

// A double in front of a synchronise's commit: counts the erases, renames
// and temporary writes, and fails the n-th of them (a write goes to
// /dev/full, so only closing the stream tells).

#include <boost/system/system_error.hpp>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "updatelib/QU/RepositoryFiles.h"
#include "updatelib/QUL/TextConversion.h"

namespace qutest {

struct CommitOperations {
  int failAt = 0;       // 0: none fails
  std::string failAll;  // every operation so named fails
  std::vector<std::string> seen;
  // Told each operation before it runs (a driver pauses there).
  std::function<void(const std::string&)> before;
};

class FailingFiles : public QU::RepositoryFiles {
 public:
  FailingFiles(std::unique_ptr<QU::RepositoryFiles> real, std::shared_ptr<CommitOperations> operations)
      : real_(std::move(real)), operations_(std::move(operations)) {}

  bramble::shared_ptr<std::ostream> write_stream(const std::wstring& name) const override {
    if (fails("write " + utils::WideToNarrow(name)))
      return bramble::shared_ptr<std::ostream>(new std::ofstream("/dev/full", std::ios::binary));
    return real_->write_stream(name);
  }
  std::wstring file_name(const std::wstring& name) const override { return real_->file_name(name); }
  void erase(const std::wstring& name) const override {
    if (fails("erase " + utils::WideToNarrow(name))) throwFailure();
    real_->erase(name);
  }
  void rename(const std::wstring& from, const std::wstring& to) const override {
    if (fails("rename " + utils::WideToNarrow(from) + " " + utils::WideToNarrow(to))) throwFailure();
    real_->rename(from, to);
  }

  // Makes the double for a session: setRepositoryFilesMaker(maker(ops)).
  static QU::RepositoryFilesMaker maker(std::shared_ptr<CommitOperations> operations) {
    return [operations](const bramble::shared_ptr<bramble::mutable_package_source>& local) {
      return std::make_unique<FailingFiles>(std::make_unique<QU::SourceFiles>(local), operations);
    };
  }

 private:
  bool fails(const std::string& what) const {
    if (operations_->before) operations_->before(what);
    operations_->seen.push_back(what);
    return static_cast<int>(operations_->seen.size()) == operations_->failAt || what == operations_->failAll;
  }
  [[noreturn]] static void throwFailure() {
    throw boost::system::system_error(boost::system::errc::make_error_code(boost::system::errc::io_error));
  }

  std::unique_ptr<QU::RepositoryFiles> real_;
  std::shared_ptr<CommitOperations> operations_;
};

}  // namespace qutest
