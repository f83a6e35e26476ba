#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/certfixtures/CertFixtures.h"

// Signed package manifests ("manifest.dat") and the installed trust files
// (root certificate, revocation lists) for tests of the package verifier
// and the update cycle. Test support only.
namespace manifestbuilder {

struct Entry {
  std::string path;
  std::uint64_t size = 0;
  std::string checksum;  // 40 lower-case hex digits
};

// Every file below the folder (its manifest excepted), in path order.
std::vector<Entry> describeFolder(const std::filesystem::path& folder);

// One entry line each ("path" size checksum), ending in a line feed.
std::string bodyText(const std::vector<Entry>& entries);

// The base64 of the bytes in lines of 64 characters, each ending in a line feed.
std::string base64Block(const std::vector<std::uint8_t>& bytes);

// The whole manifest: the body (which must end in a line feed), its
// signature by `signer`, the signer's certificate and then `chain`.
std::string signedManifest(const std::string& body, const certfixtures::Identity& signer,
                           const std::vector<const certfixtures::Identity*>& chain);

// Signed by the shared test hierarchy's signer, with its intermediate in the chain.
std::string signedManifest(const std::string& body);

// Writes the manifest of the folder's files into it.
bool writeManifest(const std::filesystem::path& folder);

// The installed trust: the shared hierarchy's root and the revocation lists
// of both of its authorities.
bool writeTrust(const std::filesystem::path& installFolder);

}  // namespace manifestbuilder
