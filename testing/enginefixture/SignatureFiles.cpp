/*
 * Builds signature containers in memory, with the digests and the signing key they need. The body
 * is packed first, then its MD5 is taken, then that MD5 text is signed, because the header in
 * front of the body carries both. Named sources, containers among them, can then be fed into one
 * compile.
 */
#include "testing/enginefixture/SignatureFiles.h"

#include <openssl/pem.h>

#include <stdexcept>

#include "platform/codec/Base64.h"
#include "platform/codec/Digest.h"
#include "platform/codec/Hex.h"
#include "platform/engine/compiler/SignatureContainer.h"
#include "platform/engine/compiler/Sources.h"

namespace enginefixture {

std::string hexOf(std::string_view bytes) {
  return platform::hexEncode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::string md5Hex(std::string_view bytes) {
  return platform::digestHex(platform::DigestAlgorithm::md5, bytes);
}
std::string sha256Hex(std::string_view bytes) {
  return platform::digestHex(platform::DigestAlgorithm::sha256, bytes);
}
std::string sha1Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr);
  return hexOf(std::string_view(reinterpret_cast<const char*>(digest), length));
}

ContainerKey::ContainerKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {
  if (!key_) throw std::runtime_error("cannot make a key");
}

std::string ContainerKey::publicPem() const {
  platform::BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PUBKEY(bio.get(), key_.get());
  char* data = nullptr;
  // The pointer leads into the memory BIO's own buffer, so the text is copied out before the BIO
  // is freed.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

std::string ContainerKey::sign(std::string_view text) const {
  platform::MdCtxPtr context(EVP_MD_CTX_new());
  size_t length = 0;
  // Ed25519 does its own hashing, so no digest is named here and the text has to be signed in one
  // call.
  EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get());
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  // Without a buffer this call only answers the size, 64 bytes for Ed25519; the second call signs.
  EVP_DigestSign(context.get(), nullptr, &length, data, text.size());
  std::vector<std::uint8_t> signature(length);
  EVP_DigestSign(context.get(), signature.data(), &length, data, text.size());
  signature.resize(length);
  return platform::base64Encode(signature);
}

std::string makeSignatureContainer(const std::vector<TarMember>& files, const ContainerKey* key,
                                   std::optional<std::string> md5) {
  const std::string body = gzip(makeTar(files));
  // A given `md5` is also the text that gets signed, so a header can be correctly signed and still
  // not match its body.
  const std::string digest = md5 ? *md5 : md5Hex(body);
  std::string header = "ClamAV-VDB:27 Dec 2026 10-00 +0000:7:" + std::to_string(files.size()) +
                       ":90:" + digest + ":" + (key ? key->sign(digest) : std::string("not-signed")) +
                       ":tester:1798365600";
  // Pads with spaces to the fixed size, so that the body starts at a known offset.
  header.resize(vdlc::kContainerHeaderSize, ' ');
  return header + body;
}

vdlc::CompileReport addSources(vdl::CompileOptions& options,
                               const std::vector<std::pair<std::string, std::string>>& sources,
                               const std::optional<std::string>& key) {
  vdlc::CompileReport report;
  for (const auto& [name, content] : sources) vdlc::addSource(name, content, key, options.lists, report);
  return report;
}

}  // namespace enginefixture
