#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/archive/KeyedArchiver.h"

// Names of the keyed-archive format shared by the archiver and the unarchiver.
namespace platform::archive_format {

inline constexpr std::string_view kArchiver = "NSKeyedArchiver";
inline constexpr int kVersion = 100000;
inline constexpr std::string_view kNull = "$null";
// Records inside records, as the unarchiver follows them: deeper object graphs
// are undecodable (a hostile archive may not exhaust the stack), so the
// archiver refuses them instead of writing what cannot be read back.
inline constexpr int kMaxDepth = 256;

inline constexpr std::string_view kArrayClass = "NSArray";
inline constexpr std::string_view kMutableArrayClass = "NSMutableArray";
inline constexpr std::string_view kDictionaryClass = "NSDictionary";
inline constexpr std::string_view kMutableDictionaryClass = "NSMutableDictionary";
inline constexpr std::string_view kDateClass = "NSDate";
inline constexpr std::string_view kNullClass = "NSNull";

// The class chain recorded for a plain class, from itself up to the root.
inline std::vector<std::string> plainClassChain(std::string_view className) {
  if (className == kMutableArrayClass) return {"NSMutableArray", "NSArray", "NSObject"};
  if (className == kMutableDictionaryClass) return {"NSMutableDictionary", "NSDictionary", "NSObject"};
  return {std::string(className), "NSObject"};
}

}  // namespace platform::archive_format
