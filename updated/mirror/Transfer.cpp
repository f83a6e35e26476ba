/*
 * Copies one file from an HTTP server or a mounted folder into a local destination and reports
 * failure as a pair of cause codes, one for each kind of server. Each road opens its source and
 * reads the first block itself, then hands both to transferProper, which does the writing, the
 * checking and the clean-up. The HTTP road first loops over challenges and redirections until an
 * answer with a body worth keeping arrives. Authentication learned from a challenge stays in the
 * Transport and is tried unasked on later transfers, so calls on one object must not overlap.
 */
#include "updated/mirror/Transfer.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/codec/UniqueFd.h"
#include "platform/codec/Url.h"
#include "platform/http/RequestParts.h"
#include "platform/system/FsIdentity.h"
#include "updated/mirror/MirrorSettings.h"
#include "updatelib/Checksums/qpmaa.h"
#include "updatelib/QAVCFStream/QAVCFStream.h"
#include "updatelib/bramble/retailer/download_bounds.h"

namespace refresh::mirror {
namespace {

namespace http = platform::http;

// The buffer size, 1048576 bytes: also the most that is transferred between two progress reports,
// and so the delay before a stop is noticed.
constexpr std::size_t kBlock = 1 << 20;
// Counted apart for server and proxy, and afresh for each transfer: five challenges of a kind are
// answered and the sixth ends the transfer.
constexpr int kAuthenticationRetries = 5;
constexpr int kRedirections = 5;

// Download causes (state 6) and copy causes (state 7).
constexpr int kDownloadDenied = 0, kDownloadProxyAuthentication = 1, kDownloadTimedOut = 2,
              kDownloadNoServer = 3, kDownloadUnavailable = 4, kDownloadCheck = 5, kDownloadServerError = 6,
              kDownloadUnexpected = 7, kDownloadBadUrl = 8;
constexpr int kCopyUnavailable = 0, kCopyServerError = 1, kCopyCheck = 2, kCopyUnexpected = 3;

// The step through unsigned char is needed because tolower is undefined for negative values, which
// a plain char may hold.
std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string originOf(const std::string& url) {
  const auto target = http::httpTarget(url);
  if (!target) return {};
  return target->scheme + "://" + lowered(target->host) + ":" + std::to_string(target->port);
}

// A location the transfer may ask: an absolute http(s) URL with a host and
// without user information.
bool acceptableLocation(const std::string& url) {
  const auto target = http::httpTarget(url);
  if (!target || target->host.empty()) return false;
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return false;
  const auto authorityEnd = url.find_first_of("/?#", scheme + 3);
  const std::string authority = url.substr(scheme + 3, authorityEnd == std::string::npos ? std::string::npos
                                                                                         : authorityEnd - scheme - 3);
  // libcurl reads "http:///a" as the host "a": the authority is checked as written.
  return !authority.empty() && authority.find('@') == std::string::npos;
}

std::string resolvedLocation(const std::string& base, const std::string& location) {
  if (location.find("://") != std::string::npos) return location;
  const auto target = http::httpTarget(base);
  if (!target) return location;
  const bool usual = target->port == (target->scheme == "https" ? 443 : 80);
  // A host with a colon is an IPv6 address and needs its brackets back, or the colons would run
  // into the port.
  const std::string host = target->host.find(':') != std::string::npos ? "[" + target->host + "]" : target->host;
  const std::string origin = target->scheme + "://" + host + (usual ? "" : ":" + std::to_string(target->port));
  // Must come before the single-slash test, which would also match and keep the old host.
  if (location.rfind("//", 0) == 0) return target->scheme + ":" + location;
  if (!location.empty() && location.front() == '/') return origin + location;
  // The query is cut off first, since a slash inside it would otherwise be taken for the end of
  // the folder.
  std::string folder = target->path.substr(0, target->path.find('?'));
  folder = folder.substr(0, folder.rfind('/') + 1);
  return origin + (folder.empty() ? "/" : folder) + location;
}

// A missing dictionary, a missing key and a value of another type all give an empty string, which
// getHttp treats as having no proxy credentials.
std::string text(const platform::Dictionary* dictionary, std::string_view key) {
  if (dictionary == nullptr) return {};
  const platform::Value* value = dictionary->find(key);
  return value && value->isString() ? *value->asString() : std::string();
}

// The read stream of one request, closed and freed at the end.
class HttpStream {
 public:
  HttpStream() = default;
  // Copying is barred because two owners would close and free the same stream.
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;
  ~HttpStream() { reset(); }
  void reset() {
    if (ref_ == nullptr) return;
    QAVCFReadStreamClose(ref_);
    QAVCFReadStreamFree(ref_);
    ref_ = nullptr;
  }
  bool create(const http::Request& request) {
    // One object serves every request of a transfer, so the stream of the request before is
    // released first.
    reset();
    ref_ = QAVCFReadStreamCreateForHTTPRequest(nullptr, &request);
    return ref_ != nullptr;
  }
  QAVCFReadStreamRef get() const { return ref_; }

 private:
  QAVCFReadStreamRef ref_ = nullptr;
};

// Where the transfer proper reads from.
class BlockSource {
 public:
  virtual ~BlockSource() = default;
  // Bytes read, 0 at the end, -1 on an error.
  virtual long read(std::uint8_t* into, std::size_t size) = 0;
  // The causes of a read error.
  virtual void readFailed(TransferOutcome& outcome) const = 0;
};

class HttpBlocks : public BlockSource {
 public:
  // Borrows the stream, which must outlive this object and must not be reset while blocks are
  // read.
  explicit HttpBlocks(const HttpStream& stream) : stream_(stream) {}
  long read(std::uint8_t* into, std::size_t size) override {
    return QAVCFReadStreamRead(stream_.get(), into, static_cast<long>(size));
  }
  void readFailed(TransferOutcome& outcome) const override {
    const auto error = QAVCFReadStreamGetError(stream_.get());
    // A time-out has its own code only among the download causes; the copy causes report it as a
    // plain server error.
    const bool timedOut = error.domain == http::kStreamErrorDomainPOSIX && error.error == http::kStreamErrorPOSIXTimedOut;
    outcome.copyCause = kCopyServerError;
    outcome.downloadCause = timedOut ? kDownloadTimedOut : kDownloadServerError;
  }

 private:
  const HttpStream& stream_;
};

class FileBlocks : public BlockSource {
 public:
  explicit FileBlocks(int fd) : fd_(fd) {}
  long read(std::uint8_t* into, std::size_t size) override {
    for (;;) {
      const ssize_t got = ::read(fd_, into, size);
      // A signal that arrives before data is no error, so the read is simply repeated.
      if (got < 0 && errno == EINTR) continue;
      return got;
    }
  }
  void readFailed(TransferOutcome& outcome) const override {
    outcome.copyCause = kCopyServerError;
    outcome.downloadCause = kDownloadServerError;
  }

 private:
  int fd_;
};

TransferOutcome failure(int downloadCause, int copyCause) {
  TransferOutcome outcome;
  outcome.failed = true;
  outcome.downloadCause = downloadCause;
  outcome.copyCause = copyCause;
  return outcome;
}

// The causes stay 0, which are also the values of kDownloadDenied and kCopyUnavailable, so a
// caller must look at the aborted flag before the causes.
TransferOutcome aborted() {
  TransferOutcome outcome;
  outcome.failed = true;
  outcome.aborted = true;
  return outcome;
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    // A short write just moves on to the rest, but a write of zero bytes counts as failure, since
    // repeating it could loop for ever.
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Reads the source into the destination. `buffer` may already hold the
// first `firstBlock` bytes (HTTP); `times` are given to a kept-times copy.
TransferOutcome transferProper(const TransferRequest& request, BlockSource& source, std::vector<std::uint8_t>& buffer,
                               long firstBlock, const struct stat* times, const TransferProgress& progress) {
  // An existing destination is emptied here, before the transfer is known to succeed, and a later
  // failure removes it. O_NOFOLLOW refuses a symbolic link as the last part of the path, so the
  // write cannot land in the file it points to.
  platform::UniqueFd destination(
      ::open(request.destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0755));
  if (!destination) return failure(kDownloadUnexpected, kCopyUnexpected);
  const auto removeDestination = [&] {
    destination.reset();
    ::unlink(request.destination.c_str());
  };
  // The mode given to open is cut by the process's mask and ignored for a file that already
  // exists, so it is set again on the descriptor.
  if (::fchmod(destination.get(), 0755) != 0) {
    removeDestination();
    return failure(kDownloadUnexpected, kCopyUnavailable);
  }
  // Both values must be given: if either is 0, neither the size nor the checksum is compared.
  const bool checked = request.expectedChecksum != 0 && request.expectedSize != 0;
  qpmaa_state check;
  if (checked) qpmaa_init(check, catalogueCheckKey());
  std::uint64_t total = 0;
  TransferOutcome outcome;
  // The first pass uses the block the caller has already read, and the source is read only from
  // the second pass on. A first count of 0 leaves an empty file, and a negative one goes down the
  // same error road as a later failed read.
  for (long got = firstBlock;; got = source.read(buffer.data(), buffer.size())) {
    if (got < 0) {
      outcome.failed = true;
      source.readFailed(outcome);
      break;
    }
    if (got == 0) break;
    const auto size = static_cast<std::size_t>(got);
    // The block is reported before it is written, so a stop drops it. The second report is skipped
    // when the first already says stop.
    if (progress(size) || progress(0)) {
      outcome = aborted();
      break;
    }
    if (!writeAll(destination.get(), buffer.data(), size)) {
      outcome = failure(kDownloadUnexpected, kCopyUnexpected);
      break;
    }
    if (checked) qpmaa_buffer(check, buffer.data(), size);
    total += size;
  }
  // The total is kept in 64 bits so that a long source cannot wrap round to the right size:
  // 4294967301 bytes do not pass for an expected 5. The size is compared first, and the checksum
  // is finished only if it agrees.
  if (!outcome.failed && checked && (total != request.expectedSize || qpmaa_finalise32(check) != request.expectedChecksum))
    outcome = failure(kDownloadCheck, kCopyCheck);
  // Set after the last write, because writing would move the modification time again. A failure
  // here does not fail the transfer.
  if (!outcome.failed && times != nullptr) {
    const struct timespec kept[2] = {times->st_atim, times->st_mtim};
    (void)::futimens(destination.get(), kept);
  }
  // Closed by hand because some file systems report a failed write only at this point. It must
  // come before the last clean-up, so that such a failure removes the file as well.
  if (!outcome.failed && ::close(destination.release()) != 0)
    outcome = failure(kDownloadUnexpected, kCopyUnexpected);
  if (outcome.failed) removeDestination();
  return outcome;
}

// The kernel resolves the relative path and refuses absolute paths, ".." steps and links that
// would leave the root, which leaves no gap between a check and the open. The caller owns the
// descriptor returned, or gets -1.
int openBeneath(const std::string& root, const std::string& relative) {
  platform::UniqueFd folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return -1;
  struct open_how how {};
  // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer; openSource turns it
  // off again once it knows the file is a regular one.
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, folder.get(), relative.c_str(), &how, sizeof how));
}

// The owner of the file system the nearest existing part of `path` lies
// on: the owner of its mount's root.
std::optional<struct stat> fileSystemOwner(std::filesystem::path path) {
  struct stat status {};
  // Climbs on any failure, so a part that may not be looked at is passed over like one that does
  // not exist.
  while (::stat(path.c_str(), &status) != 0) {
    if (!path.has_relative_path()) return std::nullopt;
    path = path.parent_path();
  }
  for (;;) {
    const std::filesystem::path parent = path.parent_path();
    struct stat above {};
    // A change of device number marks the mount's edge. For /mnt/share/a with the share mounted at
    // /mnt/share, the climb goes from a to share, sees another device at /mnt and returns the
    // owner of share. At the top the parent equals the path itself, which ends the loop.
    if (parent == path || ::stat(parent.c_str(), &above) != 0 || above.st_dev != status.st_dev) return status;
    path = parent;
    status = above;
  }
}

// The source, opened only below its root (a link leading out is refused);
// a share that refuses the daemon is asked again as its owner, on this
// thread only: the main loop goes on meanwhile.
platform::UniqueFd openSource(const TransferRequest& request) {
  platform::UniqueFd source(openBeneath(request.sourceRoot, request.sourcePath));
  if (!source && (errno == EACCES || errno == EPERM)) {
    if (auto owner = fileSystemOwner(std::filesystem::path(request.sourceRoot) / request.sourcePath)) {
      // The other identity lasts only to the end of this block and covers just the second open;
      // the later reads work on the descriptor. If the identity could not be taken on, no second
      // attempt is made.
      platform::ScopedFsIdentity identity(owner->st_uid, owner->st_gid);
      if (identity.active()) source.reset(openBeneath(request.sourceRoot, request.sourcePath));
    }
  }
  if (!source) return source;
  struct stat status {};
  // Tested on the open descriptor and not on the path, so the file tested is the file that will be
  // read. Folders, pipes and devices are refused.
  if (::fstat(source.get(), &status) != 0 || !S_ISREG(status.st_mode)) return platform::UniqueFd();
  const int flags = ::fcntl(source.get(), F_GETFL);
  if (flags < 0 || ::fcntl(source.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return platform::UniqueFd();
  return source;
}

}  // namespace

bool isVendorHost(const std::string& host) {
  const std::string name = lowered(host);
  for (const std::string& given : vendorUpdateDomains()) {
    const std::string domain = lowered(given);
    if (name == domain) return true;
    // The dot before the suffix is what counts: for the domain "example.com", "dl.example.com"
    // matches and "badexample.com" does not. The size test comes first, so the index of that dot
    // cannot fall below zero.
    if (name.size() > domain.size() && name.compare(name.size() - domain.size(), domain.size(), domain) == 0 &&
        name[name.size() - domain.size() - 1] == '.')
      return true;
  }
  return false;
}

std::string Transport::userAgent(const std::string& user) const {
  const std::string userPart = user.empty() ? "" : " u=\"" + user + "\"";
  const std::string versionPart = version_.empty() ? "" : " v=\"" + version_ + "\"";
  return "<UA a=\"Mac\"" + userPart + versionPart + " />";
}

TransferOutcome Transport::get(const TransferRequest& request, const TransferProgress& progress) {
  return request.http ? getHttp(request, progress) : getFile(request, progress);
}

// The source is opened and its first block read before transferProper touches the destination, so
// a source that cannot be opened leaves an existing destination as it was.
TransferOutcome Transport::getFile(const TransferRequest& request, const TransferProgress& progress) {
  platform::UniqueFd source = openSource(request);
  if (!source) return failure(kDownloadUnexpected, kCopyUnavailable);
  struct stat times {};
  // Taken before the first read, since reading may move the source's access time.
  if (!request.keepTimesOff && ::fstat(source.get(), &times) != 0) return failure(kDownloadUnexpected, kCopyUnavailable);
  std::vector<std::uint8_t> buffer(kBlock);
  FileBlocks blocks(source.get());
  const long first = blocks.read(buffer.data(), buffer.size());
  return transferProper(request, blocks, buffer, first, request.keepTimesOff ? nullptr : &times, progress);
}

// Each pass of the loop sends one request. A challenge or a redirection changes the kept
// authentication or the URL and goes round again, while every other answer ends in a return. The
// counters live for one transfer, so the loop is bounded even if servers keep redirecting or
// challenging.
TransferOutcome Transport::getHttp(const TransferRequest& request, const TransferProgress& progress) {
  std::string url = platform::escapeUrlKeepingEscapes(request.url);
  if (!acceptableLocation(url)) return failure(kDownloadBadUrl, kCopyUnavailable);
  // Taken from the first URL and not renewed after a redirection; it decides only how a 404 is
  // reported.
  const bool vendor = isVendorHost(http::httpTarget(url)->host);
  // Server credentials go only where the transfer was sent, never to a host
  // a redirection leads to.
  const std::string firstOrigin = originOf(url);
  const std::string proxyUser = text(request.proxy, "HTTPUser");
  const std::string proxyPassword = text(request.proxy, "HTTPPassword");
  const auto bounds = bramble::download_bounds::current();
  std::vector<std::uint8_t> buffer(kBlock);
  int serverRetries = 0, proxyRetries = 0, redirections = 0;
  bool firstRequest = true;
  HttpStream stream;
  for (;;) {
    http::Request get;
    get.url = url;
    const bool serverOrigin = originOf(url) == firstOrigin;
    // Authentication kept from an earlier transfer is sent at once, which saves a challenge, but
    // only if it was learned from this same origin. If it cannot be applied, it is dropped and the
    // request goes out without it, so the server can challenge anew.
    if (!request.user.empty() && serverOrigin && server_.valid && server_.origin == firstOrigin &&
        !server_.authentication.applyCredentials(get, request.user, request.password))
      server_.valid = false;
    if (!proxyUser.empty() && proxy_.valid && !proxy_.authentication.applyCredentials(get, proxyUser, proxyPassword))
      proxy_.valid = false;
    // Only the first request carries this header; repeats after a challenge or a redirection go
    // without it.
    if (firstRequest) get.headers.push_back({"User-Agent", userAgent(request.user)});
    firstRequest = false;
    if (!stream.create(get)) return failure(kDownloadBadUrl, kCopyUnavailable);
    // The properties must be set before the stream is opened. Automatic redirection is turned off
    // so that each new location comes back to this loop, where its form is checked and server
    // credentials are withheld from other origins.
    if (request.proxy != nullptr)
      (void)QAVCFReadStreamSetProperty(stream.get(), http::kReadStreamPropertyHTTPProxy.data(), platform::Value(*request.proxy));
    (void)QAVCFReadStreamSetProperty(stream.get(), http::kReadStreamPropertyHTTPShouldAutoredirect.data(), platform::Value(false));
    (void)QAVCFReadStreamSetProperty(stream.get(), http::kReadStreamPropertyHTTPAttemptPersistentConnection.data(),
                                     platform::Value(true));
    // A server may not hold the worker: the transfer's rate and length are bounded.
    (void)QAVCFReadStreamSetProperty(stream.get(), http::kReadStreamPropertyLowSpeedLimit.data(),
                                     platform::Value(static_cast<std::int64_t>(bounds.min_transfer_rate)));
    (void)QAVCFReadStreamSetProperty(stream.get(), http::kReadStreamPropertyLowSpeedTime.data(),
                                     platform::Value(static_cast<std::int64_t>(bounds.min_transfer_rate_window)));
    (void)QAVCFReadStreamSetProperty(stream.get(), http::kReadStreamPropertyMaximumDuration.data(),
                                     platform::Value(static_cast<std::int64_t>(bounds.max_transfer_seconds)));
    if (!QAVCFReadStreamOpen(stream.get())) {
      const bool httpDomain = QAVCFReadStreamGetError(stream.get()).domain == http::kStreamErrorDomainHTTP;
      return failure(httpDomain ? kDownloadUnavailable : kDownloadNoServer, kCopyUnavailable);
    }
    // Read before the response header is asked for. The bytes stay in the buffer and become the
    // first block of transferProper if the status turns out to be good; otherwise they are
    // dropped.
    const long first = QAVCFReadStreamRead(stream.get(), buffer.data(), static_cast<long>(buffer.size()));
    if (first < 0) {
      const auto error = QAVCFReadStreamGetError(stream.get());
      if (error.domain == http::kStreamErrorDomainPOSIX && error.error == http::kStreamErrorPOSIXTimedOut)
        return failure(kDownloadTimedOut, kCopyUnavailable);
      return failure(error.domain == http::kStreamErrorDomainHTTP ? kDownloadUnavailable : kDownloadNoServer,
                     kCopyUnavailable);
    }
    std::optional<http::Response> head;
    if (auto property = QAVCFReadStreamCopyProperty(stream.get(), http::kReadStreamPropertyHTTPResponseHeader.data()))
      if (const auto* response = std::get_if<http::Response>(&*property)) head = *response;
    if (!head) return failure(kDownloadUnavailable, kCopyUnavailable);
    const long status = head->statusCode;
    if (status == 401 || status == 407) {
      stream.reset();
      const bool forProxy = status == 407;
      // References pick the server's or the proxy's set, so the steps below change the right
      // counter and the right kept authentication.
      const std::string& user = forProxy ? proxyUser : request.user;
      int& retries = forProxy ? proxyRetries : serverRetries;
      KeptAuthentication& kept = forProxy ? proxy_ : server_;
      const int deadEnd = forProxy ? kDownloadProxyAuthentication : kDownloadDenied;
      // Another host's challenge is answered with nothing.
      if (user.empty() || retries >= kAuthenticationRetries || (!forProxy && !serverOrigin)) {
        kept.valid = false;
        return failure(deadEnd, kCopyUnavailable);
      }
      kept.authentication = http::Authentication::fromResponse(*head);
      kept.origin = forProxy ? std::string() : firstOrigin;
      // The kind of challenge must match the status, so a 407 that yields server authentication is
      // not answered with the proxy's credentials.
      kept.valid = kept.authentication.isValid() && kept.authentication.isProxy() == forProxy;
      if (!kept.valid) return failure(deadEnd, kCopyUnavailable);
      if (progress(0)) return aborted();
      ++retries;
      continue;
    }
    if (status >= 300 && status <= 399) {
      const http::Header* location = head->header("Location");
      // Five redirections are followed and the sixth fails. A status such as 304 without a
      // location ends here too.
      if (redirections >= kRedirections || location == nullptr || location->value.empty())
        return failure(kDownloadUnavailable, kCopyUnavailable);
      url = platform::escapeUrlKeepingEscapes(platform::unescapeUrl(resolvedLocation(url, location->value)));
      // Every new location passes the checks of the first.
      if (!acceptableLocation(url)) return failure(kDownloadBadUrl, kCopyUnavailable);
      stream.reset();
      if (progress(0)) return aborted();
      ++redirections;
      continue;
    }
    // Must stand before the general test for 400 and above, which would report it as unavailable.
    if (status == 404) return failure(vendor ? kDownloadDenied : kDownloadBadUrl, kCopyUnavailable);
    if (status >= 400) return failure(kDownloadUnavailable, kCopyUnavailable);
    // Reached by statuses below 300. No times are passed, so keepTimesOff has no effect on an HTTP
    // transfer.
    HttpBlocks blocks(stream);
    return transferProper(request, blocks, buffer, first, nullptr, progress);
  }
}

}  // namespace refresh::mirror
