// Another process for the fanotify backend's tests: opens and executes files
// when told, so its operations are held by the test's group.
//
// With "--open PATH" it first opens PATH, before anything else it does, and
// prints the answer as below. Prints "ready"; standard input, one command a
// line:
//   open PATH     prints "opened" or "open-error <errno name>"
//   write PATH    the same for an open for writing only
//   exec PATH ARG executes PATH with ARG; prints "exec-error <errno name>"
//                 when that fails
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// "EPERM" for EPERM.
std::string errnoName(int error) {
  const char* name = ::strerrorname_np(error);
  return name ? name : std::to_string(error);
}

// "opened" or "open-error <errno name>".
std::string openAndClose(const std::string& path, int mode) {
  const int fd = ::open(path.c_str(), mode | O_CLOEXEC);
  if (fd < 0) return "open-error " + errnoName(errno);
  ::close(fd);
  return "opened";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--open") == 0) {
    const std::string answer = openAndClose(argv[2], O_RDONLY);
    std::cout << answer << std::endl;
  }
  std::cout << "ready" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string verb, path, argument;
    words >> verb >> path >> argument;
    if (verb == "open" || verb == "write") {
      std::cout << openAndClose(path, verb == "open" ? O_RDONLY : O_WRONLY) << std::endl;
    } else if (verb == "exec") {
      ::execl(path.c_str(), path.c_str(), argument.c_str(), static_cast<char*>(nullptr));
      std::cout << "exec-error " << errnoName(errno) << std::endl;
    }
  }
  return 0;
}
