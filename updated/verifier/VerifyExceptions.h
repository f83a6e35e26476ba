#pragma once

#include <ostream>
#include <string>
#include <vector>

// The verifier's errors and the tracker of certificates that failed a path check.
namespace verify_exceptions {

class ve_base {
 public:
  explicit ve_base(int code) : code_(code) {}
  virtual ~ve_base() = default;
  int code() const { return code_; }
  virtual void output(std::ostream& out) const = 0;

 private:
  int code_;
};

std::ostream& operator<<(std::ostream& out, const ve_base& error);

// 3 file cannot be opened, 4 envelope invalid, 8 body invalid.
class ve_file : public ve_base {
 public:
  ve_file(int code, std::string path) : ve_base(code), path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  void output(std::ostream& out) const override;

 private:
  std::string path_;
};

class ve_badsig : public ve_base {
 public:
  ve_badsig() : ve_base(6) {}
  void output(std::ostream& out) const override;
};

// A libcrypto failure; the queued OpenSSL errors are written (and taken) by output.
class ve_crypt : public ve_base {
 public:
  explicit ve_crypt(std::string message) : ve_base(5), message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  void output(std::ostream& out) const override;
  // The next queued OpenSSL error as its output line; empty when none is left.
  static std::string getNextCryptErr();

 private:
  std::string message_;
};

class ve_badcert : public ve_base {
 public:
  explicit ve_badcert(std::string subjects) : ve_base(7), subjects_(std::move(subjects)) {}
  const std::string& subjects() const { return subjects_; }
  // Writes the tracker's problems, then clears it.
  void output(std::ostream& out) const override;

 private:
  std::string subjects_;
};

// The problems met by one path check. One per process; only one
// verification runs at a time (the update worker's).
class CertificateTracker {
 public:
  static CertificateTracker& GetInstance();
  void AddProblem(const std::string& problem, const std::string& subject);
  std::vector<std::string>::const_iterator GetProblems() const { return problems_.begin(); }
  std::vector<std::string>::const_iterator GetEnd() const { return problems_.end(); }
  const std::string& subjects() const { return subjects_; }
  void Clear();

 private:
  CertificateTracker() = default;
  std::vector<std::string> problems_;
  std::string subjects_;
};

}  // namespace verify_exceptions
