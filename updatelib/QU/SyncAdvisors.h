#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "updatelib/bramble/retailer/catalogue.h"
#include "updatelib/bramble/retailer/deaf_advisor.h"

namespace QU {

class PHandle;

// Reports one package's copy to the session's progress callback and stops it
// when the callback refuses a step or the session's cancel flag is set.
class ProgressAdvisor : public bramble::advisor {
 public:
  explicit ProgressAdvisor(PHandle* product) : product_(product) {}

  bool started(unsigned long total) override;
  void finished(const std::exception* error) override;
  bool start_file(const std::wstring& name, unsigned long size) override;
  void end_file(const std::wstring& name, bool ok) override;
  bool start_block(unsigned long position) override;
  void end_block(unsigned long position) override;

 private:
  // The message with a line feed, the value at most 2^31-1.
  bool report(const std::string& message, std::uint64_t value, bool heeded);

  PHandle* product_;
  std::string current_;
};

// Applies the product's path filters to each file of a package and serves
// files the session's caches hold. The package's decode file list is read
// when the first file is asked about: a package with nothing to copy is
// not parsed again (its failure then stops the copy before any download).
class FilterAdvisor : public bramble::deaf_advisor {
 public:
  using ContentsReader = std::function<void(bramble::contents_list&)>;

  FilterAdvisor(ContentsReader readContents, PHandle* product, std::wstring decodePath,
                ProgressAdvisor* progress)
      : readContents_(std::move(readContents)),
        product_(product),
        decodePath_(std::move(decodePath)),
        progress_(progress) {}

  bool start_file(const std::wstring& name, unsigned long size) override;

 private:
  const bramble::contents_list& contents();

  ContentsReader readContents_;
  std::optional<bramble::contents_list> contents_;
  PHandle* product_;
  std::wstring decodePath_;
  ProgressAdvisor* progress_;
};

// Collects the name of every file a synchronise places in the repository.
class FileListAdvisor : public bramble::deaf_advisor {
 public:
  bool start_file(const std::wstring& name, unsigned long) override {
    names_.push_back(name);
    return true;
  }
  void add(const std::wstring& name) { names_.push_back(name); }
  // In the order they came, repeats included: the file list's merge sorts
  // and joins them once, instead of a set kept sorted at every name.
  const std::vector<std::wstring>& names() const { return names_; }

 private:
  std::vector<std::wstring> names_;
};

// A 64-bit count as the callback's int: at most 2^31-1.
int progressValue(std::uint64_t value);

}  // namespace QU
