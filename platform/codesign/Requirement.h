#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/codesign/OpenSsl.h"

namespace platform::codesign {

// What a requirement is judged on: the signer's chain (leaf first, root last)
// and identifier, or the platform vendor's seal of a file of an installed
// package (then there is no chain).
struct CodeFacts {
  std::vector<X509*> chain;
  std::string identifier;
  bool vendorSealed = false;
  std::vector<Sha256> makerRoots;  // fingerprints of the maker's root certificates
};

// A compiled code requirement, in the code-requirement language the system's
// requirement texts use:
//   anchor apple                      the platform vendor's own code (a file of an
//                                     installed package, unchanged since installation)
//   anchor apple generic              the chain ends at the maker's root certificate
//                                     (or the code is the vendor's own)
//   anchor H"<sha1 hex>"              the root's SHA-1 fingerprint
//   certificate <n>[field.<oid>]      certificate n (leaf = 0, 1 = first intermediate,
//                                     root/anchor or a negative n counted from the root)
//                                     carries the extension; "exists" may follow
//   certificate <n>[subject.<K>] = v  a subject entry (CN, O, OU, C, L, ST, ...) equals v
//   identifier ["="] v                the signature's identifier
//   and, or, not (also &&, ||, !), parentheses, /* comments */
// Values are quoted texts or bare words.
class Requirement {
 public:
  // errSecSuccess with `out` set, or errSecCSReqInvalid.
  static int compile(const std::string& text, std::unique_ptr<Requirement>& out);
  bool evaluate(const CodeFacts& facts) const { return predicate_(facts); }
  const std::string& text() const { return text_; }

 private:
  using Predicate = std::function<bool(const CodeFacts&)>;
  Requirement(std::string text, Predicate predicate)
      : text_(std::move(text)), predicate_(std::move(predicate)) {}
  std::string text_;
  Predicate predicate_;
};

}  // namespace platform::codesign
