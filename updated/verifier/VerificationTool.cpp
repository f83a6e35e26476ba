/*
 * Reads a signed manifest and proves it before any of its entries can be used. verify::open first
 * splits the file into body, signature, signer certificate and chain, then has
 * digest_buffer_checker check the signature and the certificate path, and only then parses the
 * body into entries. Syntax errors travel as a failed stream, which open turns into an exception
 * and a state; missing parts and failed proofs are thrown directly. The entries can be reached
 * only while the state is valid.
 */
#include "updated/verifier/VerificationTool.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "updated/verifier/VerificationToolCrypto.h"
#include "updated/verifier/VerifyExceptions.h"

namespace VerificationTool {
namespace {

using namespace verify_exceptions;
namespace vc = VerificationToolCrypto;

// The markers include their line feed, so a carriage return before it does not match.
constexpr const char* kSignatureBegin = "-----BEGIN SIGNATURE-----\n";
constexpr const char* kSignatureEnd = "-----END SIGNATURE-----\n";
constexpr const char* kCertificateBegin = "-----BEGIN CERTIFICATE-----\n";
constexpr const char* kCertificateEnd = "-----END CERTIFICATE-----\n";
// Counts the base64 characters of a line, without padding and line feed.
constexpr std::size_t kLongestLine = 79;

bool isBase64(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Takes the int from peek(): end of file is negative and fails the first test, while bytes from
// 0x80 up pass, so UTF-8 names are possible.
bool isPathCharacter(int c) {
  return c >= 0x20 && c != 0x7f && std::strchr("\"*:<>?|", c) == nullptr;
}

// Each expected character in turn; the first one missing fails the stream.
void expect(std::istream& in, const char* text) {
  // A mismatching character has already been consumed when the stream fails, so there is no going
  // back to try another text.
  for (const char* c = text; *c != '\0' && in.good(); ++c)
    if (in.get() != static_cast<unsigned char>(*c)) in.setstate(std::ios::failbit);
}

void fail(std::istream& in) { in.setstate(std::ios::failbit); }

// A PEM certificate: begin line, block, end line; empty when the stream failed.
std::string readCertificate(std::istream& in) {
  expect(in, kCertificateBegin);
  if (!in.good()) return {};
  const std::string block = _Match_base64(in);
  expect(in, kCertificateEnd);
  if (!in.good()) return {};
  // Built from the constants and the matched block, so the PEM text is in exactly the form that
  // was checked.
  return kCertificateBegin + block + kCertificateEnd;
}

// Reads one line of the form "dir/file" 12 0a1b..., with exactly one space between the fields and
// a line feed at the end. On false, `entry` may be partly filled and must be dropped.
bool readEntry(std::istream& in, file_info& entry) {
  expect(in, "\"");
  while (in.good() && isPathCharacter(in.peek())) entry.path += static_cast<char>(in.get());
  expect(in, "\" ");
  if (!in.good() || !std::isdigit(in.peek())) return false;
  while (std::isdigit(in.peek())) {
    const std::uint64_t digit = static_cast<std::uint64_t>(in.get() - '0');
    // Tests before multiplying, so the size cannot wrap. With 1844674407370955161 read so far, a
    // digit 5 gives exactly UINT64_MAX and passes; for a digit 6 the limit drops to
    // 1844674407370955160 and the entry is refused.
    if (entry.size > (UINT64_MAX - digit) / 10) return false;
    entry.size = entry.size * 10 + digit;
  }
  expect(in, " ");
  for (int c = in.peek(); in.good() && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')); c = in.peek())
    entry.checksum += static_cast<char>(in.get());
  expect(in, "\n");
  return in.good();
}

}  // namespace

std::string _Get_upto(std::istream& in, const std::string& marker) {
  std::string text;
  for (int c = in.get(); c != std::char_traits<char>::eof(); c = in.get()) {
    text += static_cast<char>(c);
    // Compares the tail of the text after each byte, so a partial match of the marker needs no
    // backtracking.
    if (text.size() >= marker.size() && text.compare(text.size() - marker.size(), marker.size(), marker) == 0)
      return text.substr(0, text.size() - marker.size());
  }
  fail(in);
  return {};
}

// Copies line by line until something that cannot start a base64 line, normally the "-" of an end
// marker, which stays unread. Padding ends the block: "QUJD\nQQ==\n" is returned whole, and
// nothing after it is looked at.
std::string _Match_base64(std::istream& in) {
  std::string block;
  bool anyLine = false;
  while (in.good()) {
    const int first = in.peek();
    if (!isBase64(first) && first != '=') break;
    std::size_t count = 0;
    while (isBase64(in.peek())) {
      block += static_cast<char>(in.get());
      ++count;
    }
    // Checked after the whole run has been read, so the overlong line is part of the returned
    // block. Callers must test the stream, not only the text.
    if (count > kLongestLine) {
      fail(in);
      return block;
    }
    const int end = in.get();
    if (end == '\n') {
      block += '\n';
      anyLine = true;
      continue;
    }
    if (end != '=') {
      fail(in);
      return block;
    }
    block += '=';
    if (in.peek() == '=') block += static_cast<char>(in.get());
    if (in.get() != '\n') {  // a third "=", or no line feed after the padding
      fail(in);
      return block;
    }
    block += '\n';
    return block;
  }
  // An empty block is an error; the padded endings have already returned above.
  if (!anyLine) fail(in);
  return block;
}

std::istream& operator>>(std::istream& in, digest_file_buffer& buffer) {
  in >> std::noskipws;
  // The marker starts with the line feed that ends the body. That line feed belongs to the signed
  // data, so it is put back when the body is stored.
  std::string body = _Get_upto(in, std::string("\n") + kSignatureBegin);
  std::string signature;
  if (in.good()) {
    signature = _Match_base64(in);
    expect(in, kSignatureEnd);
  }
  // Also reached when the marker was never found, because the signature is then still empty.
  if (signature.empty()) throw ve_badsig();
  std::string certificate;
  if (in.good()) certificate = readCertificate(in);
  if (certificate.empty()) throw ve_badcert(CertificateTracker::GetInstance().subjects());
  std::vector<std::string> chain;
  while (in.good() && in.peek() == '-') chain.push_back(readCertificate(in));
  if (!in.fail()) {
    // Peeking at the end sets eofbit, which alone makes good() false. Clearing it lets the fields
    // be stored and lets open() accept the stream; any other byte here is trailing data and fails.
    if (in.peek() == std::char_traits<char>::eof())
      in.clear();  // at its end, as it must be
    else
      fail(in);
  }
  if (in.good()) {
    buffer.body = body + "\n";
    buffer.signature = std::move(signature);
    buffer.certificate = std::move(certificate);
    buffer.chain = std::move(chain);
  }
  return in;
}

// The signature is checked first, with the signer's own key; the path check then decides whether
// that signer is to be believed. Both must pass. The key is borrowed from `signer` and must not be
// freed.
void digest_buffer_checker::verify_all(const std::string& rootPath, const std::string& crlPath) const {
  const platform::X509Ptr signer = vc::X509_decode(buffer_.certificate);
  if (!signer) throw ve_crypt("Decoding certificate");
  EVP_PKEY* key = X509_get0_pubkey(signer.get());
  if (key == nullptr) throw ve_crypt("Getting public key from certificate");
  const std::vector<std::uint8_t> signature = vc::base64_decode(buffer_.signature);
  std::istringstream signedData(buffer_.body);
  const int verified = vc::verify_signature(signedData, signature, key);
  if (verified == 0) throw ve_badsig();
  if (verified < 0) throw ve_crypt("Error verifying signature");
  // `chain` holds bare pointers into `owned`, which must outlive the path check.
  std::vector<platform::X509Ptr> owned;
  std::vector<X509*> chain;
  for (const std::string& pem : buffer_.chain) {
    owned.push_back(vc::X509_decode(pem));
    if (!owned.back()) throw ve_crypt("Decoding certificate in chain");
    chain.push_back(owned.back().get());
  }
  vc::verify_certificate_path(signer.get(), rootPath, chain, crlPath);
}

std::istream& operator>>(std::istream& in, digest_file_body& body) {
  in >> std::noskipws;
  std::vector<file_info> files;
  while (in.good()) {
    const int c = in.peek();
    if (c == '"') {
      file_info entry;
      if (!readEntry(in, entry)) {
        fail(in);
        break;
      }
      files.push_back(std::move(entry));
    } else if (c == '#') {
      std::string comment;
      // A last comment without a line feed sets only eofbit, which ends the loop without failing
      // the body.
      std::getline(in, comment);
    } else if (c == std::char_traits<char>::eof()) {
      break;
    } else {
      // Anything but an entry or a comment ends up here, an empty line included.
      fail(in);
    }
  }
  if (!in.fail()) {
    in.clear();
    body.files = std::move(files);
  }
  return in;
}

// Prefix and path are joined as they are, so the prefix must bring its own trailing separator.
int file_info::verify_file(const std::string& prefix) const {
  std::ifstream file(prefix + path, std::ios::binary);
  if (!file.is_open()) return 2;
  return vc::sha1_hex(file) == checksum ? 0 : 1;
}

void verify::open(const std::string& manifestPath, const std::string& rootPath, const std::string& crlPath) {
  // The trust files are tried before the manifest, so an absent one is reported by its own path
  // with code 3. An empty `crlPath` means that no list is wanted.
  if (!std::ifstream(rootPath).is_open()) throw ve_file(3, rootPath);
  if (!crlPath.empty() && !std::ifstream(crlPath).is_open()) throw ve_file(3, crlPath);
  std::ifstream manifest(manifestPath, std::ios::binary);
  if (!manifest.is_open()) {
    body_.state = validity::cannot_open;
    throw ve_file(3, manifestPath);
  }
  manifest >> buffer_;
  if (!manifest.good()) {
    body_.state = validity::envelope_invalid;
    throw ve_file(4, manifestPath);
  }
  // Throws when the proof fails, so unproven text never reaches the entry parser below.
  digest_buffer_checker(buffer_).verify_all(rootPath, crlPath);
  std::istringstream text(buffer_.body);
  text >> body_;
  if (text.fail() || text.bad()) {
    body_.state = validity::body_invalid;
    throw ve_file(8, manifestPath);
  }
  body_.state = validity::valid;
}

// Throws std::logic_error, not a ve_base: asking too early is a caller's mistake, and handlers for
// ve_base do not catch it.
void verify::require_valid() const {
  if (body_.state != validity::valid)
    throw std::logic_error("VersionTool::version, method called when version file is not valid");
}

// The iterators point into this object's list and do not survive another successful open().
std::vector<file_info>::const_iterator verify::files_begin() const {
  require_valid();
  return body_.files.begin();
}

std::vector<file_info>::const_iterator verify::files_end() const {
  require_valid();
  return body_.files.end();
}

}  // namespace VerificationTool
