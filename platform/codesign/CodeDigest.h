#pragma once

#include <optional>
#include <string>

#include "platform/codesign/OpenSsl.h"

namespace platform::codesign {

// What a signature seals. For a file: the SHA-256 of its bytes. For a bundle
// (a folder): the SHA-256 of its manifest, one line per entry below the folder
// in byte order of the relative paths, "<relative path>\0<kind>\0<value>\n",
// where a file's value is the hex SHA-256 of its bytes, a symbolic link's is
// its target and a folder's is empty; the signature file itself is left out.
// A bundle therefore seals every file, so an added, removed or changed file
// breaks its signature.
std::optional<Sha256> fileDigest(const std::string& path);
// The whole file behind the descriptor, from its start (the offset is not used).
std::optional<Sha256> fdDigest(int fd);
std::optional<Sha256> bundleDigest(const std::string& bundlePath);

// Where the signature of a code item lives: beside a file ("<path>.qsig"),
// inside a bundle ("<bundle>/Contents/_CodeSignature/CodeSignature.qsig").
std::string signaturePath(const std::string& codePath, bool bundle);

}  // namespace platform::codesign
