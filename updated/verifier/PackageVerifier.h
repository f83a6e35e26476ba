#pragma once

#include <optional>
#include <string>
#include <vector>

// Proves a downloaded installation directory before the install launcher
// sees it: the signed manifest, its signer's path to the installed root
// certificate (and revocation list), and the files it lists.
namespace refresh::verifier {

inline constexpr const char* MANIFEST_FILE = "manifest.dat";
inline constexpr const char* ROOTCA_CERT_FILE = "qx_rootca.crt";
inline constexpr const char* CRL_FILE = "qx.crl";

// `covered`: paths below the download directory whose every file reaches
// the launcher (a folder covers all below it; a missing one covers nothing).
// Each such file must be listed, and every listed file must be there, so no
// unsigned file gets through; names holding "DS_Store" (which no copy
// brings) are left out of both checks.
// Nothing when the directory is proven, else the log line of the fault.
std::optional<std::string> packageFault(const std::string& downloadDirectory, const std::string& installDirectory,
                                        const std::vector<std::string>& covered);

// The same, logging the fault at error level: true when proven.
bool fr_verify_package(const std::string& downloadDirectory, const std::string& installDirectory,
                       const std::vector<std::string>& covered);

}  // namespace refresh::verifier
