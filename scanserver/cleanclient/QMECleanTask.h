#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value/Value.h"
#include "scanserver/cleanclient/QMECleanTaskDelegate.h"

class QMECleanProxy;

// One unit of clean-up work for one detected file. The base class reports
// only; the subclasses clean (checking the result by scanning again), move
// or delete through the clean daemon. `action` runs the work once, then
// `respond` hands the caller its log lines, the record and the final path.
//
// A task is used by one thread at a time (the clean client's processing queue).
class QMECleanTask {
 public:
  // `initWithDelegate:scanResult:andPath:reply:`; a follow-up task has no reply.
  QMECleanTask(std::weak_ptr<QMECleanTaskDelegate> delegate, std::optional<platform::Dictionary> scanResult,
               std::string path, QMECleanReply reply = nullptr);
  virtual ~QMECleanTask() = default;
  QMECleanTask(const QMECleanTask&) = delete;
  QMECleanTask& operator=(const QMECleanTask&) = delete;

  // The task's work, synchronously. The proxy is null for results the clean
  // client never needed the clean daemon for (issues, report only).
  virtual void action(QMECleanProxy* proxy);
  // Calls the reply with (log lines, record, path); nothing without a reply.
  void respond();
  bool hasReply() const { return static_cast<bool>(reply_); }

  // Stores the outcome and rebuilds the log lines from the record and path as
  // they are now.
  void setOutcome(std::optional<std::string> outcome);
  // "Actions" = [code].
  void setAction(int code);
  void setOriginalPath(const std::string& path);
  // A copy of the record (empty when there is none) with the key set, or
  // removed when the value is nothing.
  void setScanResultValue(std::optional<platform::Value> value, std::string_view key);

  bool isPUA() const { return pua_; }
  // "PUA" or "threat": the kind word of the outcome texts.
  std::string puaOrThreat() const { return pua_ ? "PUA" : "threat"; }

  const std::optional<platform::Dictionary>& scanResult() const { return scanResult_; }
  const std::optional<std::string>& outcome() const { return outcome_; }
  const std::optional<std::vector<std::string>>& logMessage() const { return logMessage_; }
  const std::string& path() const { return path_; }

 protected:
  std::shared_ptr<QMECleanTaskDelegate> delegate() const { return delegate_.lock(); }
  void setScanResult(std::optional<platform::Dictionary> record) { scanResult_ = std::move(record); }
  void setPath(std::string path) { path_ = std::move(path); }
  // The kind word in a format whose only placeholder is %@.
  std::string kindText(std::string_view format) const;

 private:
  std::weak_ptr<QMECleanTaskDelegate> delegate_;
  std::optional<platform::Dictionary> scanResult_;
  std::optional<std::string> outcome_;
  std::optional<std::vector<std::string>> logMessage_;
  std::string path_;
  QMECleanReply reply_;
  bool pua_;
};

// Cleans through the clean daemon, round after round while rescans still find
// a threat that can be cleaned (at most 99 requests); runs the follow-up task
// (a move or delete) when cleaning fails.
class QMECleanTaskClean : public QMECleanTask {
 public:
  static constexpr int kMaximumRounds = 100;  // the round that gives up

  // `initWithDelegate:scanResult:andPath:andThen:reply:`.
  QMECleanTaskClean(std::weak_ptr<QMECleanTaskDelegate> delegate,
                    std::optional<platform::Dictionary> scanResult, std::string path,
                    std::unique_ptr<QMECleanTask> secondaryCleanup, QMECleanReply reply = nullptr);
  void action(QMECleanProxy* proxy) override;
  const QMECleanTask* secondaryCleanup() const { return secondaryCleanup_.get(); }

 private:
  void notAvailable(QMECleanProxy* proxy);
  void followUp(QMECleanProxy* proxy);

  std::unique_ptr<QMECleanTask> secondaryCleanup_;
};

// Moves the file into the move folder and rescans it there.
class QMECleanTaskMove : public QMECleanTask {
 public:
  using QMECleanTask::QMECleanTask;
  void action(QMECleanProxy* proxy) override;
};

// Deletes the file.
class QMECleanTaskDelete : public QMECleanTask {
 public:
  using QMECleanTask::QMECleanTask;
  void action(QMECleanProxy* proxy) override;
};
