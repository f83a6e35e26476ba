#pragma once

#include <exception>
#include <string>

#include "updatelib/bramble/retailer/exception.h"

namespace bramble {

// Told how a transfer or a decode is going; answering false to start_file or
// start_block asks to cancel. Borrowed by whoever uses it, never deleted.
class advisor {
 public:
  virtual ~advisor() = default;
  virtual bool started(unsigned long total) = 0;
  // Null on success, else the exception that ended the transfer.
  virtual void finished(const std::exception* error) = 0;
  virtual bool start_file(const std::wstring& name, unsigned long size) = 0;
  virtual void end_file(const std::wstring& name, bool ok) = 0;
  virtual bool start_block(unsigned long position) = 0;
  virtual void end_block(unsigned long position) = 0;
};

// The client cancelled; no retry repeats an attempt that ended this way.
class user_break_exception : public exception {
 public:
  user_break_exception();
};

}  // namespace bramble

// Scope objects that bracket one unit of work with its opening and closing
// events, so the closing event is reported on every way out. All of them do
// nothing when the advisor is null. An exception from the advisor's closing
// event propagates, except while another exception is already unwinding the
// scope: that one goes on and the advisor's is dropped.

// A whole download: started on construction, finished(null) on destruction
// unless an error was reported first.
class download_guard {
 public:
  download_guard(bramble::advisor* advisor, unsigned long total);
  ~download_guard() noexcept(false);
  download_guard(const download_guard&) = delete;
  download_guard& operator=(const download_guard&) = delete;

  // Reports the error; the guard then reports nothing more.
  void handle_download_exception(std::exception& error);

 private:
  bramble::advisor* advisor_;
  int unwinding_at_open_;
};

// One file copied: end_file carries whether set_succeeded was called.
class file_advisor {
 public:
  // Throws bramble::user_break_exception when the advisor refuses the file.
  file_advisor(bramble::advisor* advisor, const std::wstring& name, unsigned long size);
  ~file_advisor() noexcept(false);
  file_advisor(const file_advisor&) = delete;
  file_advisor& operator=(const file_advisor&) = delete;

  void set_succeeded() { succeeded_ = true; }

 private:
  bramble::advisor* advisor_;
  std::wstring name_;
  bool succeeded_ = false;
  int unwinding_at_open_;
};

// One file decoded: end_file always reports false.
class file_guard {
 public:
  // Throws bramble::user_break_exception when the advisor refuses the file.
  file_guard(bramble::advisor* advisor, const std::wstring& name, unsigned long size);
  ~file_guard() noexcept(false);
  file_guard(const file_guard&) = delete;
  file_guard& operator=(const file_guard&) = delete;

 private:
  bramble::advisor* advisor_;
  std::wstring name_;
  unsigned long size_;
  int unwinding_at_open_;
};

// One block of bytes: the caller's counter is read when the block opens and
// again when it closes.
class block_advisor {
 public:
  // Throws bramble::user_break_exception when the advisor refuses the block.
  block_advisor(bramble::advisor* advisor, unsigned long& position);
  ~block_advisor() noexcept(false);
  block_advisor(const block_advisor&) = delete;
  block_advisor& operator=(const block_advisor&) = delete;

 private:
  bramble::advisor* advisor_;
  unsigned long& position_;
  int unwinding_at_open_;
};
