#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The platform's format texts, as localised tables hold them: "%@" and "%s"
// take a text, "%d", "%ld", "%u" an integer, "%f" a real, each with the
// printf flags, width and precision ("%02d", "%2.1f"); "%1$@" names its
// argument by position, so a translation may reorder them; "%%" is "%".
// A placeholder without its argument stays as written, so a table with more
// placeholders than the caller gives arguments shows them instead of
// reading past the arguments. A number given for a text placeholder is
// written in decimal; a text given for a number placeholder is written as
// it is.
namespace platform::text {

using FormatArgument = std::variant<std::string, std::int64_t, double>;

std::string formatString(std::string_view format, const std::vector<FormatArgument>& arguments);

}  // namespace platform::text
