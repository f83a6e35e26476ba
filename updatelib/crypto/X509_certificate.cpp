/*
 * Reads certificates and revocation lists from PEM text and verifies a certificate chain with
 * OpenSSL. One certificate is read at construction and kept behind the impl class, null if none
 * could be read. A verification builds its own store, stack and context, fills them through the
 * PEM reader and drops them at the end, so calls share nothing but the certificate. Unusable input
 * and OpenSSL's own verdicts come back through the same integer.
 */
#include "updatelib/crypto/X509_certificate.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>
#include <vector>

#include "updatelib/crypto/X509_wrappers.h"

namespace crypto {

class X509_certificate_impl {
 public:
  explicit X509_certificate_impl(X509* certificate) : certificate_(certificate) {}
  X509* get() const { return certificate_.get(); }

 private:
  platform::X509Ptr certificate_;
};

namespace {

constexpr int kUnusable = 1;

// Reads PEM objects one after another from a text held in memory.
class pem_reader {
 public:
  // The memory BIO reads the text in place without copying it, so the text must outlive the
  // reader. A length above INT_MAX does not fit OpenSSL's int parameter and is refused as a failed
  // allocation.
  explicit pem_reader(const std::string& text)
      : bio_(text.size() <= static_cast<std::size_t>(INT_MAX)
                 ? BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))
                 : nullptr) {
    if (!bio_) throw std::bad_alloc();
  }
  ~pem_reader() {
    ERR_clear_error();  // the read that finds no further object queues an error
  }
  pem_reader(const pem_reader&) = delete;
  pem_reader& operator=(const pem_reader&) = delete;

  X509* next_certificate() { return PEM_read_bio_X509(bio_.get(), nullptr, nullptr, nullptr); }
  X509_CRL* next_crl() { return PEM_read_bio_X509_CRL(bio_.get(), nullptr, nullptr, nullptr); }

 private:
  platform::BioPtr bio_;
};

// Adds every object of the text to the store; the store takes its own
// reference, so each object read is freed here. The same object given twice
// makes the input unusable. Gives the number added, or -1.
template <class Owner, class T = typename Owner::element_type>
int add_to_store(X509_STORE* store, pem_reader& reader, T* (pem_reader::*next)(),
                 int (*same)(const T*, const T*), int (*add)(X509_STORE*, T*)) {
  std::vector<Owner> added;
  // A null read ends the loop whether the text is used up or the next object is damaged, so
  // objects after a damaged one are not reached.
  while (T* read = (reader.*next)()) {
    Owner object(read);
    for (const auto& earlier : added) {
      // Both comparison functions give 0 for equal objects. Comparing here makes the outcome
      // independent of how the store itself treats duplicates.
      if (same(earlier.get(), object.get()) == 0) return -1;
    }
    if (add(store, object.get()) != 1) return -1;
    added.push_back(std::move(object));
  }
  return static_cast<int>(added.size());
}

bool add_revocation_lists(X509_STORE* store, const std::string& text) {
  pem_reader reader(text);
  // Zero lists are accepted here, while add_trusted needs at least one certificate.
  return add_to_store<platform::X509CrlPtr>(store, reader, &pem_reader::next_crl, X509_CRL_match,
                                            X509_STORE_add_crl) >= 0;
}

bool add_trusted(X509_STORE* store, const std::string& text) {
  pem_reader reader(text);
  return add_to_store<platform::X509Ptr>(store, reader, &pem_reader::next_certificate, X509_cmp,
                                         X509_STORE_add_cert) > 0;
}

bool add_untrusted(STACK_OF(X509) * stack, const std::string& text) {
  pem_reader reader(text);
  while (X509* read = reader.next_certificate()) {
    platform::X509Ptr certificate(read);
    // If the push fails, the owner still holds the certificate and frees it.
    if (sk_X509_push(stack, certificate.get()) <= 0) return false;
    certificate.release();  // the stack owns it now
  }
  return true;
}

X509* read_first_certificate(const std::string& pem) {
  try {
    // The reader is a temporary that lives until the certificate is returned, and its destructor
    // clears the error queue.
    return pem_reader(pem).next_certificate();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

X509_certificate::X509_certificate(const std::string& pem)
    : impl_(std::make_unique<X509_certificate_impl>(read_first_certificate(pem))) {}

X509_certificate::~X509_certificate() = default;

bool X509_certificate::empty() const { return impl_->get() == nullptr; }

bramble::shared_ptr<public_key> X509_certificate::make_public_key() const {
  return bramble::shared_ptr<public_key>(new public_key(impl_->get()));
}

int X509_certificate::verify_certificate_chain(const std::string& untrusted, const std::string& trusted,
                                               const std::string& revocation_lists) const {
  // Created outside the try block, so a failed allocation here passes out as bad_alloc instead of
  // becoming a result. The context comes last and is therefore destroyed first, while the store
  // and stack it refers to still exist.
  X509StackWrapper stack;
  X509StoreWrapper store;
  X509StoreCtxWrapper context;
  try {
    if (!revocation_lists.empty()) {
      if (!add_revocation_lists(store.get(), revocation_lists)) return kUnusable;
      // Set even when no list could be read: a damaged list must not turn
      // the revocation check off.
      X509_STORE_set_flags(store.get(), X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    }
    if (!add_trusted(store.get(), trusted)) return kUnusable;
    if (!add_untrusted(stack.get(), untrusted)) return kUnusable;
    if (empty()) return kUnusable;
    if (X509_STORE_CTX_init(context.get(), store.get(), impl_->get(), stack.get()) != 1) {
      ERR_clear_error();
      return kUnusable;
    }
    const int verified = X509_verify_cert(context.get());
    ERR_clear_error();
    if (verified == 1) return 0;
    // The verdict is kept in the context, so clearing the error queue above does not lose it.
    const int error = X509_STORE_CTX_get_error(context.get());
    // A failed verification that recorded no error must not come back as 0, which means success.
    return error != X509_V_OK ? error : kUnusable;
  } catch (...) {
    ERR_clear_error();
    return kUnusable;
  }
}

std::string verification_error_text(int result) {
  const char* text = X509_verify_cert_error_string(result);
  // Building a std::string from a null pointer is undefined, hence the fallback.
  return text != nullptr ? text : "";
}

}  // namespace crypto
