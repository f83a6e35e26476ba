#pragma once

// The scanner service's interface: implemented by the scan daemon's scan
// sessions, exported over XPC (one session per connection) and called
// directly in-process. Every method returns at once; replies come once,
// later, on a thread of the session's.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/value/Value.h"
#include "platform/xpc/Connection.h"
#include "scanserver/scanprotocol/QMEServiceObject.h"

inline constexpr const char* kScannerServiceName = "com.quarix.xpc.name.scannerservice";

inline constexpr const char* kPingSelector = "ping:";
inline constexpr const char* kConfigureSelector = "configure:";
inline constexpr const char* kScanHandleSelector = "scanHandle:withLength:forPath:withReply:";
inline constexpr const char* kScanContentSelector = "scanContent:forUrl:withReply:";
inline constexpr const char* kAccumulatedScanResultsSelector = "accumulatedScanResults:";
inline constexpr const char* kAbortCurrentScanSelector = "abortCurrentScan";

class QMEScanSessionProtocol : public virtual QMEServiceObject {
 public:
  using BoolReply = std::function<void(bool)>;
  using RecordReply = std::function<void(platform::Dictionary)>;

  virtual void ping(BoolReply reply) = 0;
  // A ScanSessionConfiguration, applied before the session's next job.
  virtual void configure(platform::Dictionary configuration) = 0;
  // Scans the file open for reading on `fileHandle` (borrowed: the session
  // keeps a duplicate), `length` bytes, named `path` in records and logs.
  virtual void scanHandle(int fileHandle, uint64_t length, const std::string& path, RecordReply reply) = 0;
  virtual void scanContent(platform::Data content, const std::string& url, RecordReply reply) = 0;
  virtual void accumulatedScanResults(RecordReply reply) = 0;
  virtual void abortCurrentScan() = 0;
};

// The internal error QMEScanSessionRemote replies in place of an answer
// without a record.
platform::Dictionary missingScanRecord();

// QMEScanSessionProtocol as an XPC interface.
platform::xpc::Interface scanSessionInterface();

// Serves a session over one XPC connection (its exported object). A scan
// request without a file handle fails as a call.
class QMEScanSessionExport : public platform::xpc::ExportedObject {
 public:
  explicit QMEScanSessionExport(std::shared_ptr<QMEScanSessionProtocol> session)
      : session_(std::move(session)) {}
  void invoke(platform::xpc::Invocation invocation, platform::xpc::Reply reply) override;
  const std::shared_ptr<QMEScanSessionProtocol>& session() const { return session_; }

 private:
  std::shared_ptr<QMEScanSessionProtocol> session_;
};

// A session of the scanner service in another process, over the service's
// proxy. A reply that cannot come (the connection failed) goes to the error
// handler instead, once. An answer without a record is replied as an internal
// error (QAVI_E_UNEXPECTED, "no scan result record"), never as clean.
class QMEScanSessionRemote : public QMEScanSessionProtocol {
 public:
  using ErrorHandler = std::function<void(const platform::xpc::Error&)>;
  explicit QMEScanSessionRemote(platform::xpc::RemoteObjectProxy proxy) : proxy_(std::move(proxy)) {}

  void ping(BoolReply reply) override;
  void configure(platform::Dictionary configuration) override;
  void scanHandle(int fileHandle, uint64_t length, const std::string& path, RecordReply reply) override;
  void scanContent(platform::Data content, const std::string& url, RecordReply reply) override;
  void accumulatedScanResults(RecordReply reply) override;
  void abortCurrentScan() override;

 private:
  platform::xpc::RemoteObjectProxy proxy_;
};
