/*
 * Signs code items, writes and reads the text form of a signature, and makes certificate chains
 * for signing. signCode takes the item's digest, signs the message built from it and the
 * identifier, and writes the serialized result to the path that signaturePath gives. parse reads
 * such text back and checks only its form. createSigningChain makes root, intermediate and leaf in
 * that order, since each certificate after the root takes its issuer name from the one above and
 * is signed with that one's key.
 */
#include "platform/codesign/DetachedSignature.h"

#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <sstream>

#include "platform/codec/Base64.h"
#include "platform/codec/Hex.h"
#include "platform/codesign/CodeDigest.h"

namespace platform::codesign {

namespace {

constexpr const char* kMagic = "Quarix-Code-Signature: 1";

// Empty text stands both for another key and for an empty value, so parse tests the prefix itself
// before calling this.
std::string headerValue(const std::string& line, const std::string& key) {
  std::string prefix = key + ": ";
  return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : std::string();
}

PkeyPtr makeKey() { return PkeyPtr(EVP_RSA_gen(2048)); }

// The context lets values be worked out from the certificates: hash needs the public key already
// set in cert, and keyid:always copies the key identifier of issuer, which must have that
// extension by then. X509_add_ext stores a copy, so ext is freed here.
bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// Adds a non-critical extension by its numeric OID, with an ASN.1 NULL as the value.
// X509_EXTENSION_create_by_OBJ copies both inputs, so they are freed here whether or not it
// worked; the free calls accept null.
bool addRawExtension(X509* cert, const char* oid) {
  ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
  ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
  static const unsigned char kNull[] = {0x05, 0x00};  // DER NULL
  bool ok = obj && data && ASN1_OCTET_STRING_set(data, kNull, sizeof kNull) == 1;
  X509ExtensionPtr ext(ok ? X509_EXTENSION_create_by_OBJ(nullptr, obj, 0, data) : nullptr);
  ok = ext && X509_add_ext(cert, ext.get(), -1) == 1;
  ASN1_OBJECT_free(obj);
  ASN1_OCTET_STRING_free(data);
  return ok;
}

// A null issuer makes the certificate its own issuer. The result is still unsigned: extensions
// must be added before finish, because the signature covers them.
X509Ptr makeCertificate(EVP_PKEY* key, X509* issuer,
                        const std::vector<std::pair<const char*, std::string>>& subject) {
  X509Ptr cert(X509_new());
  if (!cert) return nullptr;
  // X.509 counts versions from zero, so 2 means version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear, the 16 bytes fit a positive DER integer without an extra leading zero
  // byte.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Starting a day back lets a machine whose clock runs up to 24 hours behind accept a new
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
  X509_time_adj_ex(X509_getm_notAfter(cert.get()), 20 * 365, 0, nullptr);
  X509_NAME* name = X509_get_subject_name(cert.get());
  for (const auto& [field, value] : subject) {
    if (value.empty()) continue;
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
  }
  // For the root, name is the certificate's own subject, so it must be complete before it is
  // copied as the issuer.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(cert.get(), key);
  return cert;
}

bool finish(X509* cert, EVP_PKEY* issuerKey) { return X509_sign(cert, issuerKey, EVP_sha256()) > 0; }

}  // namespace

// For the identifier id, the signed bytes are the version line, id and 64 hex digits, each ended
// by a line feed. Any change to this form makes signatures already written stop matching.
std::string DetachedSignature::signedMessage(const std::string& identifier, const Sha256& digest) {
  return "quarix-code-signature-v1\n" + identifier + "\n" + hexEncode(digest) + "\n";
}

std::string DetachedSignature::serialize() const {
  std::string out;
  out.append(kMagic).append("\n");
  out.append("Identifier: ").append(identifier).append("\n");
  out.append("Digest-SHA256: ").append(hexEncode(digest)).append("\n");
  out.append("Signature: ").append(base64Encode(signature)).append("\n\n");
  for (const auto& cert : chain) out.append(certificatePem(cert.get()));
  return out;
}

std::optional<DetachedSignature> DetachedSignature::parse(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::string line;
  if (!std::getline(in, line) || line != kMagic) return std::nullopt;
  DetachedSignature sig;
  bool haveIdentifier = false, haveDigest = false, haveSignature = false;
  // Headers may come in any order, unknown ones are skipped, and a repeated one replaces the value
  // before it. The blank line ends them; what follows is read as PEM.
  while (std::getline(in, line) && !line.empty()) {
    if (line.rfind("Identifier: ", 0) == 0) {
      sig.identifier = headerValue(line, "Identifier");
      haveIdentifier = true;
    } else if (line.rfind("Digest-SHA256: ", 0) == 0) {
      auto bytes = hexDecode(headerValue(line, "Digest-SHA256"));
      // The digest must decode to exactly 32 bytes, which also keeps the copy below inside the
      // array.
      if (!bytes || bytes->size() != sig.digest.size()) return std::nullopt;
      std::copy(bytes->begin(), bytes->end(), sig.digest.begin());
      haveDigest = true;
    } else if (line.rfind("Signature: ", 0) == 0) {
      auto bytes = base64Decode(headerValue(line, "Signature"));
      if (!bytes || bytes->empty()) return std::nullopt;
      sig.signature = std::move(*bytes);
      haveSignature = true;
    }
  }
  if (!haveIdentifier || !haveDigest || !haveSignature) return std::nullopt;
  std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  sig.chain = readCertificates(rest);
  if (sig.chain.empty()) return std::nullopt;
  return sig;
}

std::optional<SigningIdentity> SigningIdentity::load(const std::string& dir) {
  auto keyText = readFile(dir + "/leaf.key");
  auto chainText = readFile(dir + "/chain.pem");
  if (!keyText || !chainText) return std::nullopt;
  SigningIdentity identity;
  identity.key = readPrivateKey(*keyText);
  identity.chain = readCertificates(*chainText);
  if (!identity.key || identity.chain.empty()) return std::nullopt;
  return identity;
}

bool signCode(const std::string& path, const std::string& identifier, const SigningIdentity& identity) {
  std::error_code ec;
  bool bundle = std::filesystem::is_directory(path, ec);
  // Taken before the signature is written. bundleDigest leaves the signature file out, so signing
  // an unchanged bundle again seals the same digest.
  auto digest = bundle ? bundleDigest(path) : fileDigest(path);
  if (!digest || !identity.key || identity.chain.empty()) return false;

  std::string message = DetachedSignature::signedMessage(identifier, *digest);
  MdCtxPtr ctx(EVP_MD_CTX_new());
  size_t size = 0;
  // The first EVP_DigestSign has no output buffer and only reports the largest size; the second
  // fills the buffer and sets the real size, to which it is cut. For a 2048-bit RSA key both are
  // 256 bytes.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, identity.key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1)
    return false;
  DetachedSignature sig;
  sig.identifier = identifier;
  sig.digest = *digest;
  sig.signature.resize(size);
  if (EVP_DigestSign(ctx.get(), sig.signature.data(), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    return false;
  sig.signature.resize(size);
  // Duplicates, because identity keeps its own certificates and can sign further items.
  for (const auto& cert : identity.chain) sig.chain.emplace_back(X509_dup(cert.get()));

  std::string target = signaturePath(path, bundle);
  if (bundle) std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
  return writeFileAtomically(target, sig.serialize());
}

bool createSigningChain(const std::string& dir, const ChainSubject& subject) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  PkeyPtr rootKey = makeKey(), intermediateKey = makeKey(), leafKey = makeKey();
  if (!rootKey || !intermediateKey || !leafKey) return false;

  X509Ptr root =
      makeCertificate(rootKey.get(), nullptr, {{"CN", subject.rootName}, {"O", subject.organization}});
  if (!root || !addExtension(root.get(), root.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !addExtension(root.get(), root.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !addExtension(root.get(), root.get(), NID_subject_key_identifier, "hash") ||
      !finish(root.get(), rootKey.get()))
    return false;

  X509Ptr intermediate =
      makeCertificate(intermediateKey.get(), root.get(),
                      {{"CN", "Developer ID Certification Authority"}, {"O", subject.organization}});
  // With pathlen:0 the intermediate may issue leaves but no further CA below it.
  if (!intermediate ||
      !addExtension(intermediate.get(), root.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
      !addExtension(intermediate.get(), root.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !addExtension(intermediate.get(), root.get(), NID_subject_key_identifier, "hash") ||
      !addExtension(intermediate.get(), root.get(), NID_authority_key_identifier, "keyid:always") ||
      !addRawExtension(intermediate.get(), kDeveloperIdIntermediateOid) ||
      !finish(intermediate.get(), rootKey.get()))
    return false;

  X509Ptr leaf =
      makeCertificate(leafKey.get(), intermediate.get(),
                      {{"CN", subject.commonName}, {"O", subject.organization}, {"OU", subject.unit}});
  if (!leaf || !addExtension(leaf.get(), intermediate.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !addExtension(leaf.get(), intermediate.get(), NID_key_usage, "critical,digitalSignature") ||
      !addExtension(leaf.get(), intermediate.get(), NID_ext_key_usage, "critical,codeSigning") ||
      !addExtension(leaf.get(), intermediate.get(), NID_subject_key_identifier, "hash") ||
      !addExtension(leaf.get(), intermediate.get(), NID_authority_key_identifier, "keyid:always") ||
      !finish(leaf.get(), intermediateKey.get()))
    return false;

  std::string rootPem = certificatePem(root.get()), intermediatePem = certificatePem(intermediate.get()),
              leafPem = certificatePem(leaf.get());
  // The first failed write ends the sequence. chain.pem comes last, as the create-chain command
  // takes its presence to mean a finished chain. leaf.key gets mode 0600, which gives access to
  // its owner alone.
  return writeFileAtomically(dir + "/leaf.key", privateKeyPem(leafKey.get()), 0600) &&
         writeFileAtomically(dir + "/root.pem", rootPem) &&
         writeFileAtomically(dir + "/intermediate.pem", intermediatePem) &&
         writeFileAtomically(dir + "/leaf.pem", leafPem) &&
         writeFileAtomically(dir + "/chain.pem", leafPem + intermediatePem + rootPem);
}

}  // namespace platform::codesign
