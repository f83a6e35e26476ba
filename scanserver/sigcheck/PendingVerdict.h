#pragma once

#include <cstdint>
#include <string>

// The verdict a process holds while the check of its executable runs. A
// pending verdict (2) makes its requests wait for the answer, so that a
// trusted process never has an open scanned merely for being quick; 0 lets
// them be scanned meanwhile.
enum class SignatureCheckKind {
  timeMachine,  // the vendor's signature of a Time Machine executable
  maker,        // the maker's signature
};

// Pending for a Time Machine process run by root, and for a maker check of
// an executable with a signature beside it (without one it cannot pass, so
// nothing is worth waiting for); else 0.
int verdictWhileChecking(SignatureCheckKind kind, std::uint32_t uid, bool signatureBeside);

// Whether the executable has a signature file beside it.
bool hasSignatureBeside(const std::string& executablePath);
