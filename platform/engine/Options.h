#pragma once

// The options of one engine object: every name the host writes is known,
// with a default; values are kept as text.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/Qavi.h"
#include "platform/engine/format/VdlFormat.h"

namespace qavi {

class Options {
 public:
  // `archiveTypes`: the type-3 data's archive types, whose option names are
  // known too (the built-in names "Zip", "GZip", "Tar" always are).
  explicit Options(const std::vector<vdl::ArchiveType>& archiveTypes = {});

  void setDefaults();
  QAVI_RESULT set(const char* name, uint32_t type, const char* value);
  QAVI_RESULT get(const char* name, uint32_t type, uint32_t size, char* buffer, uint32_t* length) const;
  // Learns the archive option names of data loaded after the object was made.
  void addArchiveTypes(const std::vector<vdl::ArchiveType>& archiveTypes);

  bool flag(std::string_view name) const;
  uint64_t number(std::string_view name) const;
  // Whether the archive format ("zip", "gzip", "tar") is switched on.
  bool archiveEnabled(std::string_view format) const;

 private:
  enum class Kind { kNumber, kText, kAddress };
  struct Entry {
    Kind kind;
    std::string defaultValue;
    std::string value;
  };
  void define(std::string name, Kind kind, std::string defaultValue);

  std::map<std::string, Entry, std::less<>> entries_;
  std::map<std::string, std::string, std::less<>> formatOptions_;  // format -> option name
};

}  // namespace qavi
