/*
 * Cleans, moves and deletes files on behalf of a caller. cleanFile cuts byte ranges out of a file
 * by writing a copy and renaming it over the original, while moveFile and deleteRegularFile answer
 * with a dictionary in which an error text marks failure. These three first check that the path
 * lies inside the system root, then open the parent folder and work on names relative to that
 * descriptor, so later steps stay in the same folder even if the path comes to lead elsewhere.
 * Helpers report failures through errno, so nothing may disturb it before it is read.
 */
#include "services/cleand/CleanActions.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/codec/UniqueFd.h"
#include "platform/codec/Hex.h"
#include "platform/system/Random.h"
#include "platform/xml/Parser.h"
#include "scanserver/cleanclient/QMECleanDSessionProtocol.h"
#include "services/common/TrustedCaller.h"

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::UniqueFd;
using platform::Value;
using services::insideSystemRoot;

namespace cleand {

namespace {

constexpr int kMaximumNames = 10000;  // " 2" up to this: a folder that full takes no more

std::string randomSuffix() {
  std::uint8_t bytes[6];
  platform::fillRandom(bytes);
  return platform::hexEncode(bytes);
}

// Reads errno at the time of the call, so it belongs directly after the call that failed.
std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The folder a path lies in, opened (without following a link in its last
// step), and the path's last component.
std::pair<UniqueFd, std::string> openParent(const std::string& path) {
  // A bare name has no parent part and is taken from the current folder. The descriptor is O_PATH:
  // good for the *at calls, not for reading the folder. It is empty when the open fails, which
  // callers must test.
  const fs::path p(path);
  const std::string parent = p.parent_path().empty() ? "." : p.parent_path().string();
  return {UniqueFd(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), p.filename().string()};
}

// Appends until end of file. An interrupted read is repeated; after any other error content may
// hold a part of the file and must not be used.
bool readAll(int fd, std::string& content) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // write may take less than it was given: if 60 of 100 bytes go out, the next round starts 60
    // further on with 40 left.
    const ssize_t put = ::write(fd, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

struct Range {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// Accepts plain decimal digits only, because stoull on its own would also take blanks, a sign or
// trailing text. "12" gives 12; "-1", "0x10" and "" give nothing, and so does a number too large
// for stoull, which throws.
std::optional<std::uint64_t> numberOf(const std::optional<std::string>& text) {
  if (!text || text->empty() || text->find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  try {
    return std::stoull(*text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The file and ranges of the clean-up text; nothing when it names none.
std::optional<std::pair<std::string, std::vector<Range>>> cleanupOf(const Dictionary& record) {
  const Value* cleanup = record.find("scanCleanup");
  const Value* xmlText = cleanup ? cleanup->find("CleanupXML") : nullptr;
  if (!xmlText || !xmlText->isString()) return std::nullopt;
  std::string text = *xmlText->asString();
  // The engine ends its texts with a NUL.
  while (!text.empty() && text.back() == '\0') text.pop_back();
  const auto document = platform::xml::parseDocument(text);
  if (!document) return std::nullopt;
  const auto files = document->descendantsWithLocalName("file");
  const auto removes = document->descendantsWithLocalName("remove");
  if (files.empty() || removes.empty()) return std::nullopt;
  const auto path = files[0]->attributeValue("path");
  if (!path || path->empty()) return std::nullopt;
  std::vector<Range> ranges;
  for (const auto* remove : removes) {
    const auto offset = numberOf(remove->attributeValue("offset"));
    const auto length = numberOf(remove->attributeValue("length"));
    // One unreadable range discards the whole clean-up, since cutting only some of the ranges
    // would leave a half-cleaned file.
    if (!offset || !length) return std::nullopt;
    ranges.push_back({*offset, *length});
  }
  return std::make_pair(*path, std::move(ranges));
}

// The content without the ranges; nothing when one lies outside it or two overlap.
std::optional<std::string> without(const std::string& content, std::vector<Range> ranges) {
  // Sorted by offset, the ranges can be cut in a single pass, and an overlap shows as a range that
  // starts before the end of the previous one. For "abcdefgh" with 2+3 and 6+1, "ab", "f" and "h"
  // are kept, giving "abfh". Ranges that merely touch are fine.
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.offset < b.offset; });
  std::string kept;
  std::uint64_t at = 0;
  for (const Range& range : ranges) {
    // The length is compared with what remains after the offset, because offset plus length could
    // wrap around for huge values. The offset test has to come first, or the subtraction itself
    // could wrap.
    if (range.offset < at || range.offset > content.size() || range.length > content.size() - range.offset)
      return std::nullopt;
    kept.append(content, at, range.offset - at);
    at = range.offset + range.length;
  }
  kept.append(content, at, std::string::npos);
  return kept;
}

bool renameNoReplace(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
  // RENAME_NOREPLACE makes the test for a taken name and the rename one step, so an existing file
  // is never overwritten. A taken name gives EEXIST and another file system EXDEV; moveFile tells
  // these two apart.
  return ::syscall(SYS_renameat2, fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0;
}

std::string nameFor(const std::string& name, int number) {
  return number == 1 ? name : name + " " + std::to_string(number);
}

// A move across file systems: a copy made new under the free name, then the
// original removed. False with errno; EEXIST when the name was taken.
bool copyAcross(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
  // O_NONBLOCK keeps the open from hanging on a pipe without a writer; the type is checked right
  // after. O_NOFOLLOW refuses a link.
  UniqueFd source(::openat(fromFolder, from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!source || ::fstat(source.get(), &status) != 0) return false;
  if (!S_ISREG(status.st_mode)) {
    errno = EINVAL;
    return false;
  }
  // O_EXCL plays the part that RENAME_NOREPLACE has in a plain rename: a taken name fails with
  // EEXIST and the caller tries the next one. The copy stays private at 0600 until its content is
  // complete.
  UniqueFd target(::openat(toFolder, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!target) return false;
  std::string content;
  const bool copied = readAll(source.get(), content) && writeAll(target.get(), content.data(), content.size()) &&
                      ::fchmod(target.get(), status.st_mode & 07777) == 0 && ::fsync(target.get()) == 0;
  // The original goes only after the copy is written, has its mode and is synced. If any step
  // fails, the removal of the original included, the copy is taken away again, so the file does
  // not end up in both places.
  if (!copied || ::unlinkat(fromFolder, from.c_str(), 0) != 0) {
    // Saved first, since the unlinkat below may change errno.
    const int saved = errno;
    ::unlinkat(toFolder, to.c_str(), 0);
    errno = saved == EEXIST ? EIO : saved;
    return false;
  }
  return true;
}

void makeFolder(const fs::path& folder) {
  std::error_code error;
  // Anything that already has this name counts as existing, even a dangling link; moveFile's own
  // open then decides whether it is a usable folder.
  if (fs::exists(fs::symlink_status(folder, error))) return;
  fs::path made;
  for (const auto& part : folder) {
    // Creates one level after another, "/a", then "/a/b". Results are ignored because the upper
    // levels usually exist already; a real failure surfaces when the caller opens the folder.
    made /= part;
    ::mkdir(made.c_str(), 0755);
  }
}

}  // namespace

Dictionary errorAnswer(const std::string& text) { return Dictionary{{std::string(kCleanDErrorKey), Value(text)}}; }

// Wraps the three flags as report list, threats, threat. Each level is a single dictionary, not an
// array, and readers have to descend in that order.
Dictionary cleanAnswer(bool success, bool reboot, bool fullScan) {
  Dictionary threat{{std::string(kCleanDCleanupSuccessKey), Value(success)},
                    {std::string(kCleanDPostCleanupRebootKey), Value(reboot)},
                    {std::string(kCleanDPostCleanupFullScanKey), Value(fullScan)}};
  return Dictionary{{std::string(kCleanDReportListKey),
                     Value(Dictionary{{std::string(kCleanDThreatsKey),
                                       Value(Dictionary{{std::string(kCleanDThreatKey), Value(threat)}})}})}};
}

// The original keeps its full content until the final rename, so a failure at any earlier step
// leaves it unchanged.
bool cleanFile(const Dictionary& record) {
  const auto cleanup = cleanupOf(record);
  if (!cleanup || !insideSystemRoot(cleanup->first)) return false;
  auto [folder, name] = openParent(cleanup->first);
  if (!folder || name.empty()) return false;
  UniqueFd original(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!original || ::fstat(original.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  std::string content;
  if (!readAll(original.get(), content)) return false;
  const auto kept = without(content, cleanup->second);
  if (!kept) return false;

  // The copy lies in the same folder, and so on the same file system, which the closing rename
  // needs. The random suffix keeps it apart from leftovers and from other runs.
  const std::string copyName = "." + name + ".clean-" + randomSuffix();
  UniqueFd copy(::openat(folder.get(), copyName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!copy) return false;
  // Root keeps the owner; anyone else can only make the copy their own.
  (void)::fchown(copy.get(), status.st_uid, status.st_gid);
  bool done = writeAll(copy.get(), kept->data(), kept->size()) &&
              ::fchmod(copy.get(), status.st_mode & 07777) == 0 && ::fsync(copy.get()) == 0;
  // Only over the file that was read: one swapped in meanwhile stays.
  struct stat now {};
  done = done && ::fstatat(folder.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         now.st_dev == status.st_dev && now.st_ino == status.st_ino &&
         ::renameat(folder.get(), copyName.c_str(), folder.get(), name.c_str()) == 0;
  // After a successful rename the copy's name no longer exists, so there is something to remove
  // only on failure.
  if (!done) ::unlinkat(folder.get(), copyName.c_str(), 0);
  return done;
}

fs::path freeMoveTarget(const fs::path& folder, const std::string& name) {
  // Tries "a.txt", then "a.txt 2", "a.txt 3" and so on. The links themselves are examined, so a
  // dangling one also counts as taken. The name found is not reserved, and when all are taken the
  // plain name comes back.
  for (int number = 1; number <= kMaximumNames; ++number) {
    const fs::path target = folder / nameFor(name, number);
    std::error_code error;
    if (!fs::exists(fs::symlink_status(target, error))) return target;
  }
  return folder / name;
}

Dictionary moveFile(const std::string& path, const std::string& folder) {
  if (path.empty() || folder.empty()) return errorAnswer("The file or the folder is missing");
  if (!insideSystemRoot(path) || !insideSystemRoot(folder)) return errorAnswer("outside the system root");
  auto [from, name] = openParent(path);
  if (!from || name.empty() || name == "." || name == "..") return errorAnswer(errnoText("open the file's folder"));
  struct stat status {};
  // Looks at the entry itself, so a link is refused as not being a regular file instead of having
  // its target moved.
  if (::fstatat(from.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return errorAnswer(errnoText("stat"));
  if (!S_ISREG(status.st_mode)) return errorAnswer("not a regular file");
  // Only now, so that a refused file does not leave a new folder behind.
  makeFolder(folder);
  UniqueFd to(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!to) return errorAnswer(errnoText("open the move folder"));
  // Goes straight for the move instead of asking for a free name first, so no other process can
  // take the name in between. EEXIST leads to the next number, and any other error ends the
  // attempt.
  for (int number = 1; number <= kMaximumNames; ++number) {
    const std::string target = nameFor(name, number);
    bool moved = renameNoReplace(from.get(), name, to.get(), target);
    // A rename cannot cross file systems, so the same target name is tried again by copying. That
    // sets errno anew, and the test below then applies to the copy.
    if (!moved && errno == EXDEV) moved = copyAcross(from.get(), name, to.get(), target);
    if (moved) return Dictionary{{std::string(kCleanDDestinationKey), Value((fs::path(folder) / target).string())}};
    if (errno != EEXIST) return errorAnswer(errnoText("move"));
  }
  return errorAnswer("no free name in the move folder");
}

// Success is an empty dictionary, so callers recognise a failure by the error key. A link is
// refused, not followed, as in moveFile.
Dictionary deleteRegularFile(const std::string& path) {
  if (!insideSystemRoot(path)) return errorAnswer("outside the system root");
  auto [folder, name] = openParent(path);
  if (!folder || name.empty()) return errorAnswer(errnoText("open the file's folder"));
  struct stat status {};
  if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return errorAnswer(errnoText("stat"));
  if (!S_ISREG(status.st_mode)) return errorAnswer("not a regular file");
  if (::unlinkat(folder.get(), name.c_str(), 0) != 0) return errorAnswer(errnoText("delete"));
  return {};
}

}  // namespace cleand
