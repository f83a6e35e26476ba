#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Where the installer's user manager reads the local accounts from. The real
// source is the system's account database; tests give tables.
namespace installer {

using AccountTable = std::vector<std::pair<std::string, uint32_t>>;  // name, id, in database order

class AccountSource {
 public:
  virtual ~AccountSource() = default;
  // Every account (user name and uid) / group (name and gid); nothing when
  // the database cannot be read.
  virtual std::optional<AccountTable> users() = 0;
  virtual std::optional<AccountTable> groups() = 0;
};

// The system's database, read with getpwent and getgrent. Neither call is
// reentrant and each walks a process-wide cursor, so every read of either
// runs under one process-wide lock. Any thread may call.
class SystemAccountSource : public AccountSource {
 public:
  std::optional<AccountTable> users() override;
  std::optional<AccountTable> groups() override;
};

// A fixed table (tests, and callers that read their accounts elsewhere).
class TableAccountSource : public AccountSource {
 public:
  TableAccountSource(AccountTable users, AccountTable groups)
      : users_(std::move(users)), groups_(std::move(groups)) {}
  std::optional<AccountTable> users() override { return users_; }
  std::optional<AccountTable> groups() override { return groups_; }

 private:
  AccountTable users_;
  AccountTable groups_;
};

}  // namespace installer
