#pragma once

// The compiler's inputs, by their names: our own signature lists, the public
// signature lists and their containers, and files of types it does not know.

#include <optional>
#include <string>
#include <vector>

#include "platform/engine/compiler/PublicFormats.h"
#include "platform/engine/format/Compiler.h"

namespace vdlc {

// Adds what one input holds to `lists`: our list as "<stem>.vdb" (its text,
// compiled strictly), a public list or container as "<stem>-<extension>.vdb".
// `key`: the containers' signature key (PEM), none when unset.
void addSource(const std::string& fileName, const std::string& bytes, const std::optional<std::string>& key,
               std::vector<vdl::SignatureList>& lists, CompileReport& report);

}  // namespace vdlc
