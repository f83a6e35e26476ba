// Runs a program so that it ends with the test that started it: asks the
// kernel for SIGKILL when the parent dies, then becomes the program (same
// process, same pid). For programs that, unlike the stand-ins, do not end
// when their standard input closes, such as the daemons.
//
//   quarix_orphan_guard PROGRAM [ARGUMENTS...]

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const pid_t parent = ::getppid();
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return 3;
  if (::getppid() != parent) return 4;  // the parent is already gone
  ::execv(argv[1], argv + 1);
  std::perror(argv[1]);
  return 127;
}
