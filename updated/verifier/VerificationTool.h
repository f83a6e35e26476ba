#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

// The signed manifest of an installation directory ("manifest.dat"): a body
// of quoted paths with their sizes and SHA-1 digests, its signature, the
// signer certificate and the further certificates of its chain.
namespace VerificationTool {

// The manifest's envelope as read.
struct digest_file_buffer {
  std::string body;       // the signed data: the body text with its last line feed
  std::string signature;  // base64 with its line feeds
  std::string certificate;         // PEM
  std::vector<std::string> chain;  // PEM, in file order
};

// Reads the envelope; the fields are stored only when the stream stays good.
// Throws `ve_badsig` for a missing signature and `ve_badcert` for a missing
// signer certificate.
std::istream& operator>>(std::istream& in, digest_file_buffer& buffer);

// Checks the signature and the signer's path to the root; throws on failure.
class digest_buffer_checker {
 public:
  explicit digest_buffer_checker(const digest_file_buffer& buffer) : buffer_(buffer) {}
  void verify_all(const std::string& rootPath, const std::string& crlPath) const;

 private:
  const digest_file_buffer& buffer_;
};

struct file_info {
  std::string path;
  std::uint64_t size = 0;
  std::string checksum;
  // 0 the digest matches, 1 it differs, 2 the file cannot be opened.
  int verify_file(const std::string& prefix) const;
};

enum class validity { not_read = 1, valid = 2, cannot_open = 3, envelope_invalid = 4, body_invalid = 8 };

struct digest_file_body {
  std::vector<file_info> files;
  validity state = validity::not_read;
};

// Reads the body's entries; one malformed line fails the stream and stores nothing.
std::istream& operator>>(std::istream& in, digest_file_body& body);

class verify {
 public:
  // Reads and proves the manifest; throws a `ve_base` on any failure.
  void open(const std::string& manifestPath, const std::string& rootPath, const std::string& crlPath);
  std::vector<file_info>::const_iterator files_begin() const;
  std::vector<file_info>::const_iterator files_end() const;
  validity state() const { return body_.state; }

 private:
  void require_valid() const;
  digest_file_buffer buffer_;
  digest_file_body body_;
};

// The reader's pieces, for its own tests.
// Reads until the text ends with `marker`; answers what came before it
// (the stream fails at its end without the marker).
std::string _Get_upto(std::istream& in, const std::string& marker);
// One base64 block with its line feeds; on a malformed block the stream
// fails and what was read so far is answered.
std::string _Match_base64(std::istream& in);

}  // namespace VerificationTool
