#include "updatelib/bramble/retailer/temp_file.h"

#include <cstdint>
#include <cstdio>
#include <stdexcept>

#include "platform/core/Mutex.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/exception.h"

namespace {

// The process-wide counter of temporary names; it wraps after 4294967295.
platform::Mutex number_lock;
std::uint32_t number QX_GUARDED_BY(number_lock) = 0;

std::uint32_t next_number() {
  platform::MutexLock hold(number_lock);
  return number++;
}

}  // namespace

temp_file::temp_file(const bramble::mutable_package_source& destination)
    : destination_(&destination), name_(std::to_wstring(next_number())) {
  if (name_.empty()) throw std::runtime_error("No temp name");
}

temp_file::~temp_file() {
  if (name_.empty()) return;
  try {
    std::remove(narrow_full_name().c_str());
  } catch (...) {
    // A name that cannot be built names no file to remove.
  }
}

std::string temp_file::narrow_relative_name() const { return utils::WideToNarrow(name_); }

std::wstring temp_file::wide_full_name() const { return destination_->file_name(name_); }

std::string temp_file::narrow_full_name() const { return utils::WideToNarrow(wide_full_name()); }

bramble::shared_ptr<std::ostream> temp_file::write_stream() const {
  bramble::shared_ptr<std::ostream> stream = destination_->write_stream(name_);
  if (!bramble::stream_ok(stream)) throw bramble::stream_exception(wide_full_name());
  return stream;
}

void temp_file::rename(const std::wstring& target_name) {
  destination_->erase(target_name);
  destination_->rename(name_, target_name);
  name_.clear();
}
