#pragma once

#include <map>
#include <string>

#include "updatelib/QU/QU.h"

namespace QU {

class Handle;

// What a distribution recorded of one installed file.
struct FileStatus {
  std::string state;     // "new" or "Skipped"
  std::string checksum;  // the decoder's check value, "0" for a linked file not read
  std::string md5;       // the payload name
  std::string size;      // the package entry's size text
};

using FileStatusMap = std::map<std::string, FileStatus>;

// "catalogue/" + the MD5 of the path bytes, then ".dist.txt" and
// ".diststate.xml": the distribution's file list and state file, relative to
// the local repository.
struct StateFileNames {
  std::wstring fileList;
  std::wstring stateFile;
};
StateFileNames GetStateFileNames(const std::string& distributionPath);

// The file list's records; a missing or unreadable list gives none, and a
// record without a check value is dropped (its file is decoded again).
FileStatusMap ReadFileList(const std::string& file);

// Decodes every product's synchronised package into its distributions,
// setting each distribution's status: 0 when all were visited, 6 cancelled,
// 4 when the repository could not be read.
QU_Result doDistribute(Handle& session, int flags);

}  // namespace QU
