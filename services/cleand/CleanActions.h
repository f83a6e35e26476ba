#pragma once

#include <filesystem>
#include <string>

#include "platform/value/Value.h"

// What the clean daemon does to a file, as its answers say it: each answers
// the protocol's dictionary ({"error": text} on failure). Each acts with the
// calling thread's file-system identity and refuses a path outside the
// system root in a sandbox run.
namespace cleand {

// Cuts the ranges the record's clean-up text names out of the file it names,
// in a copy renamed over the file (the original is kept until the rename;
// the copy has its owner and mode). Answers whether it did: true only when
// every range lay inside the file.
bool cleanFile(const platform::Dictionary& record);
// The answer of a clean ("PUAREPORTLIST" with its booleans).
platform::Dictionary cleanAnswer(bool success, bool reboot = false, bool fullScan = false);

// Moves the file (never a link) into the folder, made when missing, under a
// free name: its own, else "<name> 2", "<name> 3"...; the file keeps its mode.
// Answers {"destination": the new path}.
platform::Dictionary moveFile(const std::string& path, const std::string& folder);
// The free name a move would take now, without moving.
std::filesystem::path freeMoveTarget(const std::filesystem::path& folder, const std::string& name);

// Removes a regular file (never a link, a folder or anything else).
platform::Dictionary deleteRegularFile(const std::string& path);

platform::Dictionary errorAnswer(const std::string& text);

}  // namespace cleand
