/*
 * Lowers the location byte by byte and compares the whole text, so "QUARIX" matches and "quarix:1"
 * does not.
 */
#include "updatelib/QU/UpdateSource.h"

#include <cctype>

namespace QU {

bool UpdateSource::isQuarix() const {
  std::string lower;
  for (const char c : location) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "quarix";
}

}  // namespace QU
