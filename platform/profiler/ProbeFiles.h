#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small readers of the kernel's files for the profiler's probe. Every read is
// bounded: a file of the kernel's interfaces is small, anything larger is not
// what the probe expects.
namespace platform::probe {

inline constexpr std::size_t kMaxProbeFile = 1 << 20;

// The file's bytes, at most kMaxProbeFile of them; nothing when unreadable.
std::optional<std::string> readSmallFile(const std::filesystem::path& file);
// Its first line without trailing blanks; empty when unreadable.
std::string firstLine(const std::filesystem::path& file);
// The decimal number on its first line; nothing when there is none.
std::optional<std::uint64_t> numberInFile(const std::filesystem::path& file);
// The last component of a link's target; empty when it is no link.
std::string linkTargetName(const std::filesystem::path& link);
// The names in a folder, sorted ("card10" after "card9" when `natural`).
std::vector<std::string> folderNames(const std::filesystem::path& folder, bool natural = false);
// Text without blanks around it and with inner runs of blanks made one.
std::string collapsedText(std::string_view text);

}  // namespace platform::probe
