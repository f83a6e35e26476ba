/*
 * Unpacks a signature container in memory and hands back the files in it. readContainer checks
 * before it expands: header size and marker, the body's MD5, the digital signature when a key is
 * set, and only then gunzip and untar. The first step that does not pass puts one refusal in the
 * report and ends the reading. A missing key leaves a note instead, and reading goes on.
 */
#include "platform/engine/compiler/SignatureContainer.h"

#include <openssl/pem.h>
#include <zlib.h>

#include "platform/codec/Base64.h"
#include "platform/codec/Digest.h"
#include "platform/codec/OpenSsl.h"

namespace vdlc {
namespace {

// Largest body a container may expand to.
constexpr size_t kMaxExpanded = size_t(1) << 30;
constexpr size_t kTarBlock = 512;

// The blanks that pad the header are cut first, or they would end up in the last field. The fields
// are views into `header`.
std::vector<std::string_view> headerFields(std::string_view header) {
  while (!header.empty() && (header.back() == ' ' || header.back() == '\0' || header.back() == '\n'))
    header.remove_suffix(1);
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    const size_t at = header.find(':', start);
    fields.push_back(header.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return fields;
    start = at + 1;
  }
}

std::optional<std::string> gunzip(std::string_view bytes) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer rather than its own
  // wrapper.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(std::min<size_t>(bytes.size(), UINT32_MAX));
  char buffer[1 << 16];
  int status = Z_OK;
  // Input that ends early makes inflate answer an error such as Z_BUF_ERROR, which ends the loop;
  // only Z_STREAM_END counts as success below.
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
    // Checked after each buffer, so `out` passes the limit by at most 64 KiB before the status set
    // here stops the loop.
    if (out.size() > kMaxExpanded) status = Z_MEM_ERROR;
  }
  inflateEnd(&z);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

// Blanks and NULs before the first non-zero digit are passed over and one after it ends the
// number: "00000001000" is 512. UINT64_MAX marks a character that is no octal digit; the 12 digits
// read here hold at most 36 bits, so no size can equal it.
uint64_t octal(std::string_view field) {
  uint64_t v = 0;
  for (char c : field) {
    if (c == ' ' || c == '\0') {
      if (v) break;
      continue;
    }
    if (c < '0' || c > '7') return UINT64_MAX;
    v = v * 8 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

// The regular files of a tar; nothing when it is damaged.
std::optional<std::vector<ContainerFile>> untar(std::string_view tar) {
  std::vector<ContainerFile> files;
  size_t at = 0;
  while (at + kTarBlock <= tar.size()) {
    const std::string_view header = tar.substr(at, kTarBlock);
    if (header.find_first_not_of('\0') == std::string_view::npos) return files;
    const uint64_t size = octal(header.substr(124, 12));
    if (size == UINT64_MAX || size > tar.size() - at - kTarBlock) return std::nullopt;
    const char type = header[156];
    std::string name(header.substr(0, 100).substr(0, header.substr(0, 100).find('\0')));
    if (type == '0' || type == '\0') {
      const size_t slash = name.rfind('/');
      if (slash != std::string::npos) name.erase(0, slash + 1);
      if (!name.empty()) files.push_back({name, std::string(tar.substr(at + kTarBlock, size))});
    }
    // Contents are padded to whole blocks: for 700 bytes this moves on by 512 + 1024. Entries that
    // are not regular files are stepped over in the same way.
    at += kTarBlock + (size + kTarBlock - 1) / kTarBlock * kTarBlock;
  }
  return at == tar.size() ? std::optional(files) : std::nullopt;
}

bool lowerEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Empty when the signature holds, else why not.
std::string checkSignature(std::string_view key, std::string_view md5, std::string_view signatureText) {
  platform::BioPtr bio(BIO_new_mem_buf(key.data(), static_cast<int>(key.size())));
  platform::PkeyPtr pkey(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!pkey) return "the signature key (install setting engine/SignatureDataKey) is not a PEM public key";
  const auto signature = platform::base64Decode(signatureText);
  if (!signature || signature->empty()) return "the digital signature is not base64";
  platform::MdCtxPtr context(EVP_MD_CTX_new());
  const int type = EVP_PKEY_get_base_id(pkey.get());
  // Ed25519 and Ed448 hash the message themselves, and OpenSSL wants no digest named for them.
  const EVP_MD* md = type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448 ? nullptr : EVP_sha256();
  const bool ok = context && EVP_DigestVerifyInit(context.get(), nullptr, md, nullptr, pkey.get()) == 1 &&
                  EVP_DigestVerify(context.get(), signature->data(), signature->size(),
                                   reinterpret_cast<const unsigned char*>(md5.data()), md5.size()) == 1;
  return ok ? std::string() : "the digital signature does not match the signature key";
}

}  // namespace

std::optional<std::vector<ContainerFile>> readContainer(const std::string& fileName, std::string_view bytes,
                                                        const std::optional<std::string>& key,
                                                        CompileReport& report) {
  auto refuse = [&](std::string why) -> std::optional<std::vector<ContainerFile>> {
    report.refused.push_back({fileName, 0, std::move(why)});
    return std::nullopt;
  };
  if (bytes.size() < kContainerHeaderSize) return refuse("shorter than its header");
  const auto fields = headerFields(bytes.substr(0, kContainerHeaderSize));
  if (fields.size() < 8 || fields[0] != "ClamAV-VDB") return refuse("not a signature container");
  const std::string_view md5 = fields[5], signature = fields[6];
  const std::string_view body = bytes.substr(kContainerHeaderSize);
  // The digital signature covers only the MD5 text, so this comparison is what ties the body to
  // it. Either case of the hexadecimal text is accepted.
  if (md5.size() != 32 || !lowerEqual(platform::digestHex(platform::DigestAlgorithm::md5, body), md5))
    return refuse("the body's MD5 is not the header's");
  if (!key || key->empty()) {
    report.notes.push_back(fileName +
                           ": digital signature not checked: no signature key set (install setting " +
                           kSignatureKeyGroup + "/" + kSignatureKeyName + ")");
  } else if (std::string why = checkSignature(*key, md5, signature); !why.empty()) {
    return refuse(why);
  }
  std::optional<std::string> expanded;
  const bool gzipped = body.size() >= 2 && uint8_t(body[0]) == 0x1f && uint8_t(body[1]) == 0x8b;
  if (gzipped) {
    expanded = gunzip(body);
    if (!expanded) return refuse("the body is not a whole gzip stream");
  }
  auto files = untar(gzipped ? std::string_view(*expanded) : body);
  if (!files) return refuse("the body is not a tar");
  return files;
}

}  // namespace vdlc
