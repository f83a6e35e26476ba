#include "updatelib/QU/FileCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>
#include <vector>

#include "platform/codec/UniqueFd.h"
#include "updatelib/QU/Handle.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/bramble_system.h"
#include "updatelib/bramble/retailer/contained_path.h"
#include "updatelib/bramble/retailer/package_source.h"
#include "updatelib/bramble/retailer/stream_text.h"
#include "updatelib/bramble/retailer/temp_file.h"
#include "updatelib/crypto/MD5_generator.h"

namespace QU {

namespace fs = std::filesystem;

namespace {

// The MD5 of the folder text taken as its raw 32-bit characters, least
// significant byte first: the index file's name.
std::string directoryDigest(const std::wstring& directory) {
  std::string bytes;
  for (const wchar_t c : directory) {
    const auto value = static_cast<std::uint32_t>(c);
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((value >> shift) & 0xFFu);
  }
  crypto::MD5_generator md5;
  md5.add_data(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  return utils::WideToNarrow(md5.digest_as_string());
}

// A cached file, opened only when it is a regular file (links followed): a
// cache folder may be anyone's to write, and a FIFO put where a file was
// indexed would hold the open, and every read, for as long as no one writes.
platform::UniqueFd openCachedFile(const fs::path& file) {
  platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat status {};
  if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return platform::UniqueFd();
  return fd;
}

// Reads up to `size` bytes; 0 at the end of the file or on a failure.
std::size_t readSome(const platform::UniqueFd& fd, char* into, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd.get(), into, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return 0;
  }
}

std::string fileMd5(const fs::path& file) {
  crypto::MD5_generator md5;
  if (const platform::UniqueFd fd = openCachedFile(file)) {
    char block[4096];
    while (const std::size_t got = readSome(fd, block, sizeof block))
      md5.add_data(block, static_cast<std::int32_t>(got));
  }
  return utils::WideToNarrow(md5.digest_as_string());
}

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// A content name with more after ".dat" than the form allows.
bool refusedName(const std::string& name) {
  if (name.size() <= 40) return false;
  for (std::size_t i = 0; i < 32; ++i)
    if (!isLowerHex(name[i])) return false;
  return name[32] == 'x' && name.compare(36, 4, ".dat") == 0;
}

}  // namespace

Index::Index(Handle& session, const std::string& directory)
    : session_(session),
      directory_(utils::NarrowToWide(directory)),
      fileName_(utils::NarrowToWide(session.localRepository() + "/catalogue/" + directoryDigest(directory_) +
                                    ".index.txt")) {}

void Index::read() {
  std::ifstream in(utils::WideToNarrow(fileName_), std::ios::binary);
  IndexEntry entry;
  while (std::getline(in, entry.path) && std::getline(in, entry.md5) && std::getline(in, entry.size) &&
         std::getline(in, entry.time)) {
    entry.seen = false;
    std::string path = entry.path;
    entries_.insert_or_assign(std::move(path), std::move(entry));
    entry = IndexEntry();
  }
}

void Index::write() {
  std::ofstream out(utils::WideToNarrow(fileName_), std::ios::binary | std::ios::trunc);
  if (!out) return;
  for (const auto& [path, entry] : entries_) out << entry.path << '\n' << entry.md5 << '\n' << entry.size << '\n' << entry.time << '\n';
  if (bramble::finish_output_stream(out)) changed_ = false;
}

void Index::build() {
  read();
  walk();
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (!it->second.seen) {
      it = entries_.erase(it);
      changed_ = true;
    } else {
      it->second.seen = false;
      ++it;
    }
  }
  byMd5_.clear();
  byMd5_.reserve(entries_.size());
  for (const auto& [path, entry] : entries_) byMd5_[entry.md5] = &entry;  // the greatest path last
}

void Index::walk() {
  const std::string root = utils::WideToNarrow(directory_);
  std::vector<std::string> folders{std::string()};
  // Folders reached through links are walked, each once.
  std::set<std::pair<dev_t, ino_t>> entered;
  try {
    for (std::size_t at = 0; at < folders.size(); ++at) {
      const std::string folder = folders[at];
      const std::string full = folder.empty() ? root : root + "/" + folder;
      struct stat identity {};
      if (::stat(full.c_str(), &identity) != 0) throw std::system_error(errno, std::generic_category(), full);
      if (!entered.insert({identity.st_dev, identity.st_ino}).second) continue;
      const std::string prefix = folder.empty() ? std::string() : folder + "/";
      for (const auto& item : fs::directory_iterator(full)) {
        const std::string leaf = item.path().filename().string();
        // One stat (links followed) gives kind, size and time.
        struct stat status {};
        if (::stat((full + "/" + leaf).c_str(), &status) != 0) continue;  // a dangling link
        if (S_ISDIR(status.st_mode)) {
          folders.push_back(prefix + leaf);
        } else if (S_ISREG(status.st_mode)) {
          visit(prefix + leaf, status);  // FIFOs, sockets and devices would block or never end
        }
      }
    }
  } catch (const std::exception&) {
    // A file-system error ends this cache's walk; what it missed is dropped.
  }
}

void Index::visit(const std::string& relative, const struct stat& status) {
  const std::string size = std::to_string(status.st_size);
  // Files copied together share their second: the text is made once for it.
  if (status.st_mtime != lastTime_ || lastTimeText_.empty()) {
    lastTime_ = status.st_mtime;
    lastTimeText_ = utils::WideToNarrow(bramble_system::file_time_text(status.st_mtime));
  }
  const std::string& time = lastTimeText_;
  IndexEntry& entry = entries_[relative];
  if (entry.size == size && entry.time == time && !entry.md5.empty()) {
    entry.seen = true;
    return;
  }
  entry.path = relative;
  entry.size = size;
  entry.time = time;
  entry.md5 = fileMd5(fs::path(utils::WideToNarrow(directory_)) / relative);
  entry.seen = true;
  changed_ = true;
}

const IndexEntry* Index::byMd5(const std::string& md5) const {
  const auto found = byMd5_.find(md5);
  return found != byMd5_.end() ? found->second : nullptr;
}

void initCache(Handle& session) {
  for (auto& [directory, index] : session.caches()) {
    index = std::make_shared<Index>(session, directory);
    index->build();
  }
}

void cleanupCache(Handle& session) {
  for (auto& [directory, index] : session.caches())
    if (index && index->changed()) index->write();
}

bool copyFromCache(Handle& session, const std::wstring& name, std::uint64_t size) {
  const std::string narrow = utils::WideToNarrow(name);
  if (narrow.size() < 32 || refusedName(narrow)) return false;
  const std::string key = narrow.substr(0, 32);
  bramble::shared_ptr<bramble::mutable_package_source> local;
  for (const auto& [directory, index] : session.caches()) {
    const IndexEntry* entry = index ? index->byMd5(key) : nullptr;
    if (entry == nullptr || entry->size != std::to_string(size)) continue;
    try {
      if (!local) {
        // A name that would leave the repository is never written.
        bramble::check_contained_entry(bramble::path(utils::NarrowToWide(session.localRepository())), name);
        local = bramble::mutable_package_source::locate(L"file", utils::NarrowToWide(session.localRepository()), L"");
        if (!local) return false;
      }
      const platform::UniqueFd in = openCachedFile(fs::path(directory) / entry->path);
      if (!in) continue;
      temp_file temporary(*local);
      const auto out = temporary.write_stream();
      crypto::MD5_generator md5;
      std::uint64_t copied = 0;
      char chunk[1024];
      // One byte past the size is enough to know the file grew.
      while (copied <= size) {
        const auto got = static_cast<std::uint64_t>(readSome(in, chunk, sizeof chunk));
        if (got == 0) break;
        const std::uint64_t take = std::min(got, size + 1 - copied);
        out->write(chunk, static_cast<std::streamsize>(take));
        md5.add_data(chunk, static_cast<std::int32_t>(take));
        copied += take;
      }
      if (!bramble::finish_output_stream(*out) || copied != size ||
          utils::WideToNarrow(md5.digest_as_string()) != key)
        continue;  // the temporary file goes with its owner
      temporary.rename(name);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  return false;
}

}  // namespace QU
