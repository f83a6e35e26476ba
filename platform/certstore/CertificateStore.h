#pragma once

#include <openssl/x509.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codec/OpenSsl.h"

// Certificates the installation keeps under a label, as the platform's
// keychains hold them: the extra anchors of server trust, the heartbeat's
// certificates. The store's content decides whom the product trusts, so only
// root may write it.
namespace platform::certstore {

using X509Ptr = platform::X509Ptr;

// The folder of a labelled store, before systemPath():
// "/Library/Quarix Anti-Virus/Certificates/<label>". Nothing for a label that
// is not one plain file name (empty, ".", "..", holding "/" or NUL).
std::optional<std::string> labelFolder(std::string_view label);

class CertificateStore {
 public:
  virtual ~CertificateStore() = default;

  // Every certificate of the store, in a stable order.
  virtual std::vector<X509Ptr> certificates() const = 0;
  // Keeps a copy of the certificate; true once it is in the store (also when
  // it already was). On failure `error` (when given) says why.
  virtual bool add(X509* certificate, std::string* error = nullptr) = 0;
  // Removes every certificate that `matches` selects; the number removed, or
  // nothing when the store could not be changed.
  virtual std::optional<std::size_t> remove(const std::function<bool(X509*)>& matches,
                                            std::string* error = nullptr) = 0;
};

// A folder of PEM files. `add` writes one certificate per file, named by the
// SHA-256 of its DER form in hexadecimal with the extension "pem"; reading
// takes every regular "*.pem" file, each of which may hold several
// certificates. The folder and each file must be owned by root or by the
// reading process's own user and be writable by nobody else; a file that is
// not is skipped, and a folder that is not reads as empty and is never
// written. Files larger than 1 MiB are skipped.
//
// The folder is an absolute system path resolved through systemPath() at
// every call, so a store follows the system root it is used in. Calls may come
// from any thread; changes by several processes at once are not ordered.
class FolderCertificateStore : public CertificateStore {
 public:
  explicit FolderCertificateStore(std::string folder);
  // The store of a label (see labelFolder); null for a label that cannot be one.
  static std::shared_ptr<FolderCertificateStore> forLabel(std::string_view label);

  const std::string& folder() const { return folder_; }

  std::vector<X509Ptr> certificates() const override;
  bool add(X509* certificate, std::string* error = nullptr) override;
  std::optional<std::size_t> remove(const std::function<bool(X509*)>& matches,
                                    std::string* error = nullptr) override;

 private:
  std::string folder_;
};

}  // namespace platform::certstore
