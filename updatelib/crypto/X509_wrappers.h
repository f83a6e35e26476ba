#pragma once

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <new>

namespace crypto {

// Owners of the OpenSSL objects of one chain verification; each throws
// std::bad_alloc when OpenSSL cannot create its object.
class X509StackWrapper {
 public:
  X509StackWrapper() : stack_(sk_X509_new_null()) {
    if (!stack_) throw std::bad_alloc();
  }
  ~X509StackWrapper() { sk_X509_pop_free(stack_, X509_free); }  // with the certificates
  X509StackWrapper(const X509StackWrapper&) = delete;
  X509StackWrapper& operator=(const X509StackWrapper&) = delete;
  STACK_OF(X509) * get() const { return stack_; }

 private:
  STACK_OF(X509) * stack_;
};

class X509StoreWrapper {
 public:
  X509StoreWrapper() : store_(X509_STORE_new()) {
    if (!store_) throw std::bad_alloc();
  }
  ~X509StoreWrapper() { X509_STORE_free(store_); }
  X509StoreWrapper(const X509StoreWrapper&) = delete;
  X509StoreWrapper& operator=(const X509StoreWrapper&) = delete;
  X509_STORE* get() const { return store_; }

 private:
  X509_STORE* store_;
};

class X509StoreCtxWrapper {
 public:
  X509StoreCtxWrapper() : context_(X509_STORE_CTX_new()) {
    if (!context_) throw std::bad_alloc();
  }
  ~X509StoreCtxWrapper() { X509_STORE_CTX_free(context_); }
  X509StoreCtxWrapper(const X509StoreCtxWrapper&) = delete;
  X509StoreCtxWrapper& operator=(const X509StoreCtxWrapper&) = delete;
  X509_STORE_CTX* get() const { return context_; }

 private:
  X509_STORE_CTX* context_;
};

}  // namespace crypto
