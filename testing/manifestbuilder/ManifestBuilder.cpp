/*
 * Builds signed package manifests and the trust files that go with them, from shared test
 * certificates. A folder is walked into sorted entries, these become one text line each, and that
 * text is followed by its signature block and certificates. Write the manifest after the folder's
 * other files, because sizes and checksums are taken from them as they are at that moment.
 */
#include "testing/manifestbuilder/ManifestBuilder.h"

#include <algorithm>
#include <fstream>

#include "platform/codec/Base64.h"
#include "updated/verifier/PackageVerifier.h"
#include "updated/verifier/VerificationToolCrypto.h"

namespace manifestbuilder {
namespace fs = std::filesystem;

namespace {
bool writeText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Flushing first brings buffered write errors into the result; a failed open shows here too.
  return static_cast<bool>(out.flush());
}
}  // namespace

std::vector<Entry> describeFolder(const fs::path& folder) {
  std::vector<Entry> entries;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file()) continue;
    const std::string path = item.path().lexically_relative(folder).generic_string();
    // A manifest cannot list its own checksum, and skipping it lets a folder be described again
    // after one was written.
    if (path == refresh::verifier::MANIFEST_FILE) continue;
    std::ifstream in(item.path(), std::ios::binary);
    entries.push_back({path, static_cast<std::uint64_t>(item.file_size()), VerificationToolCrypto::sha1_hex(in)});
  }
  // Directory iteration has no set order; sorting gives the same tree the same text.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  return entries;
}

std::string bodyText(const std::vector<Entry>& entries) {
  std::string body;
  for (const Entry& entry : entries)
    body += "\"" + entry.path + "\" " + std::to_string(entry.size) + " " + entry.checksum + "\n";
  return body;
}

std::string base64Block(const std::vector<std::uint8_t>& bytes) {
  const std::string text = platform::base64Encode(bytes);
  std::string block;
  // A 256-byte signature encodes to 344 characters: five lines of 64 and one of 24.
  for (std::size_t at = 0; at < text.size(); at += 64) block += text.substr(at, 64) + "\n";
  return block;
}

std::string signedManifest(const std::string& body, const certfixtures::Identity& signer,
                           const std::vector<const certfixtures::Identity*>& chain) {
  // The signature covers exactly the body, final newline included, and none of what follows it.
  std::string manifest = body + "-----BEGIN SIGNATURE-----\n" + base64Block(signer.signSha1(body)) +
                         "-----END SIGNATURE-----\n" + signer.certificatePem();
  for (const certfixtures::Identity* certificate : chain) manifest += certificate->certificatePem();
  return manifest;
}

std::string signedManifest(const std::string& body) {
  const auto& pki = certfixtures::sharedPki();
  // The root is left out of the chain; writeTrust puts it in the install folder.
  return signedManifest(body, pki.signer, {&pki.intermediate});
}

bool writeManifest(const fs::path& folder) {
  return writeText(folder / refresh::verifier::MANIFEST_FILE, signedManifest(bodyText(describeFolder(folder))));
}

bool writeTrust(const fs::path& installFolder) {
  const auto& pki = certfixtures::sharedPki();
  std::error_code error;
  fs::create_directories(installFolder, error);
  return writeText(installFolder / refresh::verifier::ROOTCA_CERT_FILE, pki.root.certificatePem()) &&
         writeText(installFolder / refresh::verifier::CRL_FILE, pki.rootCrl + pki.intermediateCrl);
}

}  // namespace manifestbuilder
