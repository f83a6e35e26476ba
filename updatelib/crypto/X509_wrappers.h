#pragma once

#include <new>

#include "platform/codec/OpenSsl.h"

namespace crypto {

// Owners of the OpenSSL objects of one chain verification; each throws
// std::bad_alloc when OpenSSL cannot create its object.
class X509StackWrapper {
 public:
  X509StackWrapper() : stack_(sk_X509_new_null()) {
    if (!stack_) throw std::bad_alloc();
  }
  STACK_OF(X509) * get() const { return stack_.get(); }

 private:
  platform::X509StackPtr stack_;  // with the certificates
};

class X509StoreWrapper {
 public:
  X509StoreWrapper() : store_(X509_STORE_new()) {
    if (!store_) throw std::bad_alloc();
  }
  X509_STORE* get() const { return store_.get(); }

 private:
  platform::X509StorePtr store_;
};

class X509StoreCtxWrapper {
 public:
  X509StoreCtxWrapper() : context_(X509_STORE_CTX_new()) {
    if (!context_) throw std::bad_alloc();
  }
  X509_STORE_CTX* get() const { return context_.get(); }

 private:
  platform::X509StoreCtxPtr context_;
};

}  // namespace crypto
