// A process of the diagnostics log driven line by line over its standard input,
// so that tests can run several real writers, servers and viewers at once.
// Every command is answered with one line on standard output; "quit" ends it.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "foundation/diaglog/Diagnostics.h"

namespace {

void ownTermHandler(int) {
  const char text[] = "own handler\n";
  (void)!::write(STDERR_FILENO, text, sizeof text - 1);
  ::_exit(42);
}

void logLines(const std::string& tag, int count, const std::string& text) {
  for (int i = 0; i < count; ++i) quarix_diagnostics(tag.c_str(), "%s %d", text.c_str(), i);
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    std::string reply = "ok";
    if (command == "log") {  // log <tag> <count> <text>
      std::string tag, text;
      int count = 0;
      in >> tag >> count;
      std::getline(in >> std::ws, text);
      logLines(tag, count, text);
    } else if (command == "sync") {
      reply += " " + std::to_string(quarix_diagnostics_sync());
    } else if (command == "role") {
      reply += " " + std::to_string(int(quarix_diagnostics_role()));
    } else if (command == "wait-role") {  // wait-role <role>: logs nothing, asks the flusher to act
      int wanted = 0;
      in >> wanted;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      quarix_diagnostics_sync();
      while (int(quarix_diagnostics_role()) != wanted && std::chrono::steady_clock::now() < end) {
        quarix_diagnostics_sync();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      reply += " " + std::to_string(int(quarix_diagnostics_role()));
    } else if (command == "secret") {
      std::string secret;
      in >> secret;
      quarix_diagnostics_secret(secret.data(), uint32_t(secret.size()));
    } else if (command == "rotate") {
      reply += " " + std::to_string(quarix_diagnostics_rotate());
    } else if (command == "own-term-handler") {
      ::signal(SIGTERM, ownTermHandler);
    } else if (command == "fork") {  // fork <count> <text>: a child logs and exits
      int count = 0;
      std::string text;
      in >> count;
      std::getline(in >> std::ws, text);
      const pid_t child = ::fork();
      if (child == 0) {
        logLines("child", count, text);
        quarix_diagnostics_final();
        // The parent's other threads left their memory behind in this child:
        // end without the leak report that exit() would run.
        ::_exit(0);
      }
      int status = 0;
      ::waitpid(child, &status, 0);
      reply += " " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    } else if (command == "final") {
      quarix_diagnostics_final();
    } else if (command == "exit" || command == "quit") {
      std::cout << reply << std::endl;
      return 0;
    } else {
      reply = "unknown " + command;
    }
    std::cout << reply << std::endl;
  }
  return 0;
}
