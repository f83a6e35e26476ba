/*
 * Makes keys, certificates, revocation lists and SHA-1 signatures with OpenSSL while the tests
 * run. Certificates are assembled and signed in makeCertificate; the Authority methods choose the
 * kind, serial and issuer, and pair the result with a fresh key unless a request brought its own.
 * An authority also remembers its next serial and the serials it revoked, so revoke has to come
 * before the crlPem call that should show it. StandardPki and ServerPki build whole hierarchies
 * from these steps. withEmptySignature works on the encoded bytes instead.
 */
#include "testing/certfixtures/CertFixtures.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <stdexcept>

#include "platform/codec/Base64.h"

namespace certfixtures {
namespace {

// Reports the oldest queued OpenSSL error, then empties the queue, since an error left behind
// would be taken for the cause of a later failure.
[[noreturn]] void fail(const std::string& what) {
  char text[256] = "";
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  ERR_clear_error();
  throw std::runtime_error("certfixtures: " + what + ": " + text);
}

template <class T>
T* check(T* pointer, const char* what) {
  if (pointer == nullptr) fail(what);
  return pointer;
}

// Success is a positive result, which also covers calls such as X509_sign that return a size; 0
// and negative numbers both count as failure.
void check(int result, const char* what) {
  if (result <= 0) fail(what);
}

KeyPtr generateKey(int bits) {
  KeyPtr key(EVP_RSA_gen(static_cast<unsigned>(bits)));
  if (!key) fail("RSA key generation");
  return key;
}

// The bytes still belong to the BIO, so they are copied before the caller frees it.
std::string readAll(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

template <class Write>
std::string pem(Write write, const char* what) {
  platform::BioPtr bio(check(BIO_new(BIO_s_mem()), "memory buffer"));
  check(write(bio.get()), what);
  return readAll(bio.get());
}

platform::X509NamePtr makeName(const std::string& commonName) {
  platform::X509NamePtr name(check(X509_NAME_new(), "name"));
  const auto add = [&](const char* field, const std::string& value) {
    check(X509_NAME_add_entry_by_txt(name.get(), field, MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0),
          "name entry");
  };
  add("O", "Quarix Test Fixtures");
  add("CN", commonName);
  return name;
}

void addExtension(X509* certificate, X509V3_CTX* context, int nid, const char* value) {
  platform::X509ExtensionPtr extension(
      check(X509V3_EXT_conf_nid(nullptr, context, nid, value), "certificate extension"));
  check(X509_add_ext(certificate, extension.get(), -1), "adding an extension");
}

platform::Asn1TimePtr daysFromNow(long days) {
  return platform::Asn1TimePtr(check(X509_time_adj_ex(nullptr, days, 0, nullptr), "time"));
}

enum class CertificateKind { authority, signer, server };

// Builds and signs a certificate. A null issuer makes it self-signed.
CertificatePtr makeCertificate(EVP_PKEY* subjectKey, const X509_NAME* subject, std::uint64_t serial,
                               CertificateKind kind, const CertificateOptions& options, X509* issuer,
                               EVP_PKEY* issuerKey, const std::string& alternativeNames = {}) {
  const bool isAuthority = kind == CertificateKind::authority;
  CertificatePtr certificate(check(X509_new(), "certificate"));
  X509* cert = certificate.get();
  // The field counts from zero: 2 means X.509 v3, the version that permits extensions.
  check(X509_set_version(cert, 2), "version");
  check(ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert), serial), "serial");
  check(X509_time_adj_ex(X509_getm_notBefore(cert), options.notBeforeDays, 0, nullptr) != nullptr,
        "not before");
  check(X509_time_adj_ex(X509_getm_notAfter(cert), options.notAfterDays, 0, nullptr) != nullptr, "not after");
  check(X509_set_subject_name(cert, subject), "subject");
  // A self-signed certificate names itself as issuer. Otherwise the issuer's subject is copied
  // exactly, since chain building matches the two names.
  check(X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : subject), "issuer");
  check(X509_set_pubkey(cert, subjectKey), "public key");

  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
  addExtension(cert, &context, NID_basic_constraints, isAuthority ? "critical,CA:TRUE" : "critical,CA:FALSE");
  // Only an authority may sign certificates and lists. A server also gets keyEncipherment, which
  // RSA key exchange in TLS relies on.
  addExtension(cert, &context, NID_key_usage,
               isAuthority                       ? "critical,keyCertSign,cRLSign"
               : kind == CertificateKind::server ? "critical,digitalSignature,keyEncipherment"
                                                 : "critical,digitalSignature");
  if (kind == CertificateKind::server) {
    addExtension(cert, &context, NID_ext_key_usage, "serverAuth");
    addExtension(cert, &context, NID_subject_alt_name, alternativeNames.c_str());
  }
  // This identifier is a hash of the public key, so the key must be set already. It must also
  // precede the authority identifier: a root is its own issuer there, and keyid:always fails when
  // the issuer has no subject identifier.
  addExtension(cert, &context, NID_subject_key_identifier, "hash");
  addExtension(cert, &context, NID_authority_key_identifier, "keyid:always");

  // Signing comes last because the signature covers the fields and extensions set above. A null
  // issuerKey means that the subject's own key signs.
  check(X509_sign(cert, issuerKey ? issuerKey : subjectKey, EVP_sha256()), "signing the certificate");
  return certificate;
}

CertificatePtr copyCertificate(X509* certificate) {
  check(X509_up_ref(certificate), "certificate reference");
  return CertificatePtr(certificate);
}

KeyPtr copyKey(EVP_PKEY* key) {
  check(EVP_PKEY_up_ref(key), "key reference");
  return KeyPtr(key);
}

}  // namespace

Identity::Identity(KeyPtr key, CertificatePtr certificate)
    : key_(std::move(key)), certificate_(std::move(certificate)) {}

// Keys and certificates are never changed once made, so copies share them.
Identity::Identity(const Identity& other)
    : key_(copyKey(other.key_.get())), certificate_(copyCertificate(other.certificate_.get())) {}

Identity& Identity::operator=(const Identity& other) {
  if (this != &other) {
    key_ = copyKey(other.key_.get());
    certificate_ = copyCertificate(other.certificate_.get());
  }
  return *this;
}

// Without a common name the buffer stays empty and so does the result; a name longer than 255
// bytes is cut.
std::string Identity::commonName() const {
  char text[256] = "";
  X509_NAME_get_text_by_NID(X509_get_subject_name(certificate()), NID_commonName, text, sizeof text);
  return text;
}

std::uint64_t Identity::serial() const {
  std::uint64_t value = 0;
  check(ASN1_INTEGER_get_uint64(&value, X509_get0_serialNumber(certificate())), "serial");
  return value;
}

std::string Identity::certificatePem() const {
  return pem([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate()); }, "certificate PEM");
}

std::string Identity::privateKeyPem() const {
  return pem(
      [&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key(), nullptr, nullptr, 0, nullptr, nullptr); },
      "private key PEM");
}

std::string Identity::publicKeyPem() const {
  return pem([&](BIO* bio) { return PEM_write_bio_PUBKEY(bio, key()); }, "public key PEM");
}

std::vector<std::uint8_t> Identity::signSha1(std::string_view data) const {
  platform::MdCtxPtr context(check(EVP_MD_CTX_new(), "digest context"));
  check(EVP_DigestSignInit(context.get(), nullptr, EVP_sha1(), nullptr, key()), "signature start");
  std::size_t length = 0;
  // With a null buffer this call only reports the largest size, 256 bytes for a 2048-bit key. The
  // second call signs and sets length to the bytes written, to which the vector is then cut.
  check(EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size()),
        "signature size");
  std::vector<std::uint8_t> signature(length);
  check(EVP_DigestSign(context.get(), signature.data(), &length,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()),
        "signature");
  signature.resize(length);
  return signature;
}

std::string Identity::signSha1Base64(std::string_view data) const {
  return platform::base64Encode(signSha1(data));
}

// The input is taken as the digest itself and is not hashed again. Naming SHA-1 makes OpenSSL wrap
// it in the same DigestInfo structure that signSha1 produces, and reject a digest that is not 20
// bytes long. PKCS #1 v1.5 signature padding has no randomness, so with one key both methods give
// the same bytes.
std::vector<std::uint8_t> Identity::signSha1Digest(const std::vector<std::uint8_t>& digest) const {
  platform::PkeyCtxPtr context(check(EVP_PKEY_CTX_new(key(), nullptr), "key context"));
  check(EVP_PKEY_sign_init(context.get()), "signature start");
  check(EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING), "signature padding");
  check(EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha1()), "signature digest");
  std::size_t length = 0;
  check(EVP_PKEY_sign(context.get(), nullptr, &length, digest.data(), digest.size()), "signature size");
  std::vector<std::uint8_t> signature(length);
  check(EVP_PKEY_sign(context.get(), signature.data(), &length, digest.data(), digest.size()), "signature");
  signature.resize(length);
  return signature;
}

Authority::Authority(KeyPtr key, CertificatePtr certificate)
    : Identity(std::move(key), std::move(certificate)) {}

Authority Authority::makeRoot(const std::string& commonName, const CertificateOptions& options) {
  KeyPtr key = generateKey(options.keyBits);
  // A root takes serial 1 and nextSerial_ starts at 2, so what it issues does not repeat its own
  // serial.
  CertificatePtr certificate = makeCertificate(key.get(), makeName(commonName).get(), 1,
                                               CertificateKind::authority, options, nullptr, nullptr);
  return Authority(std::move(key), std::move(certificate));
}

CertificatePtr Authority::sign(EVP_PKEY* subjectKey, const std::string& commonName, Kind kind,
                               const CertificateOptions& options, const std::string& alternativeNames) {
  const CertificateKind made = kind == Kind::authority ? CertificateKind::authority
                               : kind == Kind::server  ? CertificateKind::server
                                                       : CertificateKind::signer;
  return makeCertificate(subjectKey, makeName(commonName).get(), nextSerial_++, made, options, certificate(),
                         key(), alternativeNames);
}

// Takes just the subject and public key from the request: extensions it asks for are ignored, and
// options.keyBits has no effect because the key already exists.
CertificatePtr Authority::issueForRequest(const std::string& requestPem, const CertificateOptions& options) {
  platform::BioPtr bio(
      check(BIO_new_mem_buf(requestPem.data(), static_cast<int>(requestPem.size())), "buffer"));
  platform::X509ReqPtr request(check(PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr), "request"));
  EVP_PKEY* subjectKey = check(X509_REQ_get0_pubkey(request.get()), "request key");
  // A request is signed with its own key, which shows that the requester holds the private half. A
  // mismatch throws before a serial is used up.
  check(X509_REQ_verify(request.get(), subjectKey), "request signature");
  return makeCertificate(subjectKey, X509_REQ_get_subject_name(request.get()), nextSerial_++,
                         CertificateKind::signer, options, certificate(), key());
}

Authority Authority::makeIntermediate(const std::string& commonName, const CertificateOptions& options) {
  KeyPtr subjectKey = generateKey(options.keyBits);
  CertificatePtr certificate = sign(subjectKey.get(), commonName, Kind::authority, options);
  return Authority(std::move(subjectKey), std::move(certificate));
}

Identity Authority::issue(const std::string& commonName, const CertificateOptions& options) {
  KeyPtr subjectKey = generateKey(options.keyBits);
  CertificatePtr certificate = sign(subjectKey.get(), commonName, Kind::signer, options);
  return Identity(std::move(subjectKey), std::move(certificate));
}

Identity Authority::issueServer(const std::vector<std::string>& hosts, const CertificateOptions& options) {
  if (hosts.empty()) throw std::invalid_argument("certfixtures: a server certificate names a host");
  std::string names;
  for (const auto& host : hosts) {
    unsigned char address[16];
    const bool ip =
        inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
    names += (names.empty() ? "" : ",") + std::string(ip ? "IP:" : "DNS:") + host;
  }
  KeyPtr subjectKey = generateKey(options.keyBits);
  CertificatePtr certificate = sign(subjectKey.get(), hosts.front(), Kind::server, options, names);
  return Identity(std::move(subjectKey), std::move(certificate));
}

// Keeps just the serial, so pass only what this authority issued. Serials repeat between
// authorities: serial 3 of another issuer would revoke this one's own serial 3.
void Authority::revoke(const Identity& issued) { revoked_.push_back(issued.serial()); }

std::string Authority::crlPem(const CrlOptions& options) const {
  platform::X509CrlPtr crl(check(X509_CRL_new(), "revocation list"));
  check(X509_CRL_set_version(crl.get(), 1), "list version");
  check(X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(certificate())), "list issuer");
  check(X509_CRL_set1_lastUpdate(crl.get(), daysFromNow(options.lastUpdateDays).get()), "last update");
  check(X509_CRL_set1_nextUpdate(crl.get(), daysFromNow(options.nextUpdateDays).get()), "next update");
  const auto revokedAt = daysFromNow(options.lastUpdateDays);
  for (std::uint64_t serial : revoked_) {
    // The entry is a raw pointer because X509_CRL_add0_revoked takes it over on success. Until
    // then this function owns it, so the failure branch frees it before fail throws.
    X509_REVOKED* entry = check(X509_REVOKED_new(), "revoked entry");
    platform::Asn1IntegerPtr number(ASN1_INTEGER_new());
    if (!number || ASN1_INTEGER_set_uint64(number.get(), serial) <= 0 ||
        X509_REVOKED_set_serialNumber(entry, number.get()) <= 0 ||
        X509_REVOKED_set_revocationDate(entry, revokedAt.get()) <= 0 ||
        X509_CRL_add0_revoked(crl.get(), entry) <= 0) {
      X509_REVOKED_free(entry);
      fail("revoked entry");
    }
  }
  // Sorting comes before signing, since the signature covers the entries in their encoded order.
  check(X509_CRL_sort(crl.get()), "sorting the list");
  check(X509_CRL_sign(crl.get(), key(), EVP_sha256()), "signing the list");
  return pem([&](BIO* bio) { return PEM_write_bio_X509_CRL(bio, crl.get()); }, "list PEM");
}

StandardPki StandardPki::make(int keyBits) {
  CertificateOptions options;
  options.keyBits = keyBits;
  Authority root = Authority::makeRoot("Quarix Test Root", options);
  Authority intermediate = root.makeIntermediate("Quarix Test Intermediate", options);
  Identity signer = intermediate.issue("Quarix Test Signer", options);
  Identity revokedSigner = intermediate.issue("Quarix Test Revoked Signer", options);
  CertificateOptions expired = options;
  // Valid from 60 days ago until yesterday: expired, yet signed like the others.
  expired.notBeforeDays = -60;
  expired.notAfterDays = -1;
  Identity expiredSigner = intermediate.issue("Quarix Test Expired Signer", expired);
  // The intermediate has issued serials 2, 3 and 4 by now, and this records 3. It must come before
  // intermediateCrl is made, or that list would be empty.
  intermediate.revoke(revokedSigner);
  Authority foreignRoot = Authority::makeRoot("Foreign Test Root", options);
  Identity foreignSigner = foreignRoot.issue("Foreign Test Signer", options);
  std::string rootCrl = root.crlPem();
  std::string intermediateCrl = intermediate.crlPem();
  return StandardPki{std::move(root),          std::move(intermediate),  std::move(signer),
                     std::move(revokedSigner), std::move(expiredSigner), std::move(foreignRoot),
                     std::move(foreignSigner), std::move(rootCrl),       std::move(intermediateCrl)};
}

// The static is built once even when several threads call, and a make that throws is tried again
// on the next call. Callers get it const, so issuing more needs a copy of an authority, which
// shares the key but has its own serial count and revoked list.
const StandardPki& sharedPki() {
  static const StandardPki pki = StandardPki::make();
  return pki;
}

ServerPki ServerPki::make(int keyBits) {
  CertificateOptions options;
  options.keyBits = keyBits;
  Authority root = Authority::makeRoot("Quarix Test Server Root", options);
  Authority intermediate = root.makeIntermediate("Quarix Test Server Intermediate", options);
  Identity server = intermediate.issueServer({kServerHost, "127.0.0.1"}, options);
  // Chains to the same root as server, so a client that asks for kServerHost can object to the
  // name alone.
  Identity otherHostServer = intermediate.issueServer({"other.localhost"}, options);
  CertificateOptions expired = options;
  expired.notBeforeDays = -60;
  expired.notAfterDays = -1;
  Identity expiredServer = intermediate.issueServer({kServerHost, "127.0.0.1"}, expired);
  Authority foreignRoot = Authority::makeRoot("Foreign Test Server Root", options);
  Identity foreignServer = foreignRoot.issueServer({kServerHost, "127.0.0.1"}, options);
  return ServerPki{
      std::move(root),          std::move(intermediate), std::move(server),       std::move(otherHostServer),
      std::move(expiredServer), std::move(foreignRoot),  std::move(foreignServer)};
}

const ServerPki& sharedServerPki() {
  static const ServerPki pki = ServerPki::make();
  return pki;
}

// The DER length of `size` content bytes.
std::string derLength(std::size_t size) {
  // Lengths below 128 take one byte: 100 gives 64 in hex. Longer ones start with 0x80 plus the
  // number of length bytes, then the length, high byte first: 300 is 0x012C and gives 82 01 2C.
  if (size < 0x80) return std::string(1, static_cast<char>(size));
  std::string bytes;
  for (std::size_t rest = size; rest != 0; rest >>= 8)
    bytes.insert(bytes.begin(), static_cast<char>(rest & 0xFF));
  return std::string(1, static_cast<char>(0x80 | bytes.size())) + bytes;
}

// The length of the DER element at `at` (header included).
std::size_t derElementSize(const std::string& der, std::size_t at) {
  if (at + 2 > der.size()) throw std::runtime_error("certfixtures: truncated certificate");
  const auto first = static_cast<unsigned char>(der[at + 1]);
  if (first < 0x80) return 2 + first;
  // In the long form the low seven bits count the length bytes. For 30 82 01 2C that is 2 bytes
  // holding 300, so the element takes 2 + 2 + 300 = 304 bytes.
  const std::size_t count = first & 0x7F;
  std::size_t length = 0;
  for (std::size_t i = 0; i < count; ++i)
    length = (length << 8) | static_cast<unsigned char>(der[at + 2 + i]);
  return 2 + count + length;
}

// Cuts the encoding apart and rebuilds it around an empty signature. The signed body and the
// algorithm stay byte for byte the same, and the input certificate is not changed.
CertificatePtr withEmptySignature(X509* certificate) {
  unsigned char* encoded = nullptr;
  const int size = i2d_X509(certificate, &encoded);
  if (size <= 0) fail("encoding the certificate");
  const std::string der(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(size));
  OPENSSL_free(encoded);
  // Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signature BIT STRING }
  const auto first = static_cast<unsigned char>(der[1]);
  // Skips the outer SEQUENCE header: when the first length byte is 0x82, two more follow and the
  // body starts at 2 + 2 = 4.
  const std::size_t at = 2 + ((first & 0x80) ? (first & 0x7F) : 0);
  const std::size_t tbs = derElementSize(der, at);
  const std::size_t algorithm = derElementSize(der, at + tbs);
  // These bytes are a BIT STRING of length 1 that holds only its count of unused bits, zero. The
  // explicit 3 is needed because a C string would end at the zero byte.
  const std::string content = der.substr(at, tbs + algorithm) + std::string("\x03\x01\x00", 3);
  const std::string rebuilt = "\x30" + derLength(content.size()) + content;
  const auto* cursor = reinterpret_cast<const unsigned char*>(rebuilt.data());
  CertificatePtr copy(d2i_X509(nullptr, &cursor, static_cast<long>(rebuilt.size())));
  if (!copy) fail("reading the certificate without signature");
  return copy;
}

// Keeps the order given; the pointers must not be null, and an empty vector gives an empty text.
std::string concatenatePem(const std::vector<const Identity*>& certificates) {
  std::string text;
  for (const Identity* identity : certificates) text += identity->certificatePem();
  return text;
}

}  // namespace certfixtures
