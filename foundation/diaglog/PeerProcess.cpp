#include "foundation/diaglog/PeerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace diaglog_test {

PeerProcess::PeerProcess() {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execl(DIAGLOG_PEER, DIAGLOG_PEER, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  input_ = in[1];
  output_ = out[0];
  error_ = err[0];
}

PeerProcess::~PeerProcess() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  ::close(input_);
  ::close(output_);
  ::close(error_);
}

std::string PeerProcess::command(const std::string& line) {
  const std::string text = line + "\n";
  if (::write(input_, text.data(), text.size()) != ssize_t(text.size())) return "";
  for (;;) {
    const auto nl = pending_.find('\n');
    if (nl != std::string::npos) {
      std::string answer = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return answer;
    }
    char buf[256];
    const ssize_t n = ::read(output_, buf, sizeof buf);
    if (n <= 0) return "";
    pending_.append(buf, size_t(n));
  }
}

void PeerProcess::sendSignal(int sig) { ::kill(pid_, sig); }

int PeerProcess::wait() {
  if (!reaped_) {
    ::close(input_);
    input_ = -1;
    while (::waitpid(pid_, &status_, 0) < 0) {
    }
    reaped_ = true;
  }
  return status_;
}

std::string PeerProcess::standardError() {
  std::string text;
  char buf[512];
  ::fcntl(error_, F_SETFL, O_NONBLOCK);
  for (ssize_t n; (n = ::read(error_, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  return text;
}

}  // namespace diaglog_test
