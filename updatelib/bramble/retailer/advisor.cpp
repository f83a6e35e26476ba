#include "updatelib/bramble/retailer/advisor.h"

namespace bramble {

user_break_exception::user_break_exception() : exception("Client cancelled operation") {}

}  // namespace bramble

namespace {

// Reports a closing event from a destructor. A second exception while one is
// already unwinding would end the process, so only then is the advisor's own
// failure dropped.
template <class Report>
void close_event(int unwinding_at_open, Report report) {
  if (std::uncaught_exceptions() > unwinding_at_open) {
    try {
      report();
    } catch (...) {
    }
  } else {
    report();
  }
}

}  // namespace

download_guard::download_guard(bramble::advisor* advisor, unsigned long total)
    : advisor_(advisor), unwinding_at_open_(std::uncaught_exceptions()) {
  // A download is cancelled only through its file and block questions.
  if (advisor_ != nullptr) advisor_->started(total);
}

download_guard::~download_guard() noexcept(false) {
  if (advisor_ != nullptr) close_event(unwinding_at_open_, [this] { advisor_->finished(nullptr); });
}

void download_guard::handle_download_exception(std::exception& error) {
  bramble::advisor* advisor = advisor_;
  advisor_ = nullptr;  // first, so finished is reported once even if the advisor throws
  if (advisor != nullptr) advisor->finished(&error);
}

file_advisor::file_advisor(bramble::advisor* advisor, const std::wstring& name, unsigned long size)
    : advisor_(advisor), name_(name), unwinding_at_open_(std::uncaught_exceptions()) {
  if (advisor_ != nullptr && !advisor_->start_file(name_, size)) throw bramble::user_break_exception();
}

file_advisor::~file_advisor() noexcept(false) {
  if (advisor_ != nullptr) close_event(unwinding_at_open_, [this] { advisor_->end_file(name_, succeeded_); });
}

file_guard::file_guard(bramble::advisor* advisor, const std::wstring& name, unsigned long size)
    : advisor_(advisor), name_(name), size_(size), unwinding_at_open_(std::uncaught_exceptions()) {
  if (advisor_ != nullptr && !advisor_->start_file(name_, size_)) throw bramble::user_break_exception();
}

file_guard::~file_guard() noexcept(false) {
  if (advisor_ != nullptr) close_event(unwinding_at_open_, [this] { advisor_->end_file(name_, false); });
}

block_advisor::block_advisor(bramble::advisor* advisor, unsigned long& position)
    : advisor_(advisor), position_(position), unwinding_at_open_(std::uncaught_exceptions()) {
  if (advisor_ != nullptr && !advisor_->start_block(position_)) throw bramble::user_break_exception();
}

block_advisor::~block_advisor() noexcept(false) {
  if (advisor_ != nullptr) close_event(unwinding_at_open_, [this] { advisor_->end_block(position_); });
}
