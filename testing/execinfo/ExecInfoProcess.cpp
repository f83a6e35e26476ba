#include "testing/execinfo/ExecInfoProcess.h"

#include <chrono>

namespace execinfo {

ExecInfoProcess::ExecInfoProcess() : StandInProcess(QUARIX_EXECINFO_PATH, {}) {
  started_ = waitFor("started");
}

std::string ExecInfoProcess::nextAnswer() {
  while (auto line = nextLine(std::chrono::seconds(60)))
    if (line->rfind("answer ", 0) == 0) return line->substr(7);
  return "";
}

}  // namespace execinfo
