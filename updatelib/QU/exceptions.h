#pragma once

#include <exception>
#include <stdexcept>

// The engine's own failures. Those without a text of their own answer their
// class name, so a log line still says what happened.
namespace QU {

#define QU_TEXTLESS_EXCEPTION(Name)                                           \
  class Name : public std::exception {                                        \
   public:                                                                    \
    const char* what() const noexcept override { return "QU::" #Name; }       \
  }

QU_TEXTLESS_EXCEPTION(NoCachePackageSourceException);
QU_TEXTLESS_EXCEPTION(NoUpdateSourcesException);
QU_TEXTLESS_EXCEPTION(NoMoreWarehouseSourcesException);
QU_TEXTLESS_EXCEPTION(WarehouseStaleException);
QU_TEXTLESS_EXCEPTION(UnexpectedException);
QU_TEXTLESS_EXCEPTION(NoCustomerFileAvailableException);

#undef QU_TEXTLESS_EXCEPTION

// No release of the warehouse matches a product; the text is its rigid name.
class NoProductFoundException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace QU
