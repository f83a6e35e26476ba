#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <unordered_map>

namespace QU {

class Handle;

// One cached file: path relative to the cache folder, MD5, size and
// modification time texts, and whether the current walk met it.
struct IndexEntry {
  std::string path;
  std::string md5;
  std::string size;
  std::string time;
  bool seen = false;
};

// The index of one cache folder, kept between synchronises in the local
// repository, so only files whose size or time changed are read again.
class Index {
 public:
  Index(Handle& session, const std::string& directory);

  // Reads the index file (none: no entries), walks the folder, drops what the
  // walk did not meet and rebuilds the MD5 map.
  void build();
  void read();
  void write();

  // The entry of that MD5, or null.
  const IndexEntry* byMd5(const std::string& md5) const;
  const std::wstring& directory() const { return directory_; }
  const std::wstring& fileName() const { return fileName_; }
  bool changed() const { return changed_; }
  const std::map<std::string, IndexEntry>& entries() const { return entries_; }

 private:
  void walk();
  void visit(const std::string& relative, const struct stat& status);

  std::map<std::string, IndexEntry> entries_;
  std::unordered_map<std::string, const IndexEntry*> byMd5_;
  std::time_t lastTime_ = 0;
  std::string lastTimeText_;
  Handle& session_;
  std::wstring directory_;
  std::wstring fileName_;
  bool changed_ = false;
};

// Indexes every cache folder of the session, in order of its text.
void initCache(Handle& session);
// True when the repository file now lies in the local repository with the
// right content, copied from a cache.
bool copyFromCache(Handle& session, const std::wstring& name, std::uint64_t size);
// Saves the indexes that changed.
void cleanupCache(Handle& session);

}  // namespace QU
