#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/codec/UniqueFd.h"
#include "platform/value/Value.h"

// Finding, reading and deleting the scan files of the older product layout:
// "~/Library/Application Support/Quarix Anti-Virus/Scans/*.plist" in every
// user's home and the same folder below /Library, each where this machine
// keeps it (homePlace() below a home, systemPath() for the shared folder).
//
// Below a home the files belong to the home's owner, whoever the file says
// owns the scan: the folders are walked without following symbolic links,
// and only regular files of that user are read and deleted, through the
// folder's descriptor. The shared folder is read by path.
namespace configd::scans {

inline constexpr const char* kOlderScansFolder = "Library/Application Support/Quarix Anti-Virus/Scans";
inline constexpr const char* kOlderScanFilePattern = "*.plist";

class OlderScanFile {
 public:
  // Below a home: the file `name` in `folder`, owned by `homeOwner`.
  OlderScanFile(std::string path, std::shared_ptr<platform::UniqueFd> folder, std::string name,
                uid_t homeOwner);
  // In the shared folder.
  explicit OlderScanFile(std::string path);

  // The path, for messages.
  const std::string& path() const { return path_; }
  // The home's owner for a file below a home.
  const std::optional<uid_t>& homeOwner() const { return homeOwner_; }

  enum class Content { Gone, Refused, Unreadable, Read };
  // Reads the file as a property list; `Refused` when below a home it is no
  // longer a regular file of the home's owner (it is then left alone).
  Content read(platform::Value* content) const;
  bool remove() const;

 private:
  std::string path_;
  std::shared_ptr<platform::UniqueFd> folder_;
  std::string name_;
  std::optional<uid_t> homeOwner_;
};

// Every older scan file, those below the homes first. Entries left alone (a
// linked folder, a file that is not a regular file of the home's owner) are
// told to `skipped` with a sentence.
std::vector<OlderScanFile> collectOlderScanFiles(const std::function<void(const std::string&)>& skipped);

}  // namespace configd::scans
