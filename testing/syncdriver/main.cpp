// The update daemon's calls, in its order, every release kept; each result,
// status and log entry printed as a line:
//
//   quarix_sync_driver LOCATION USER PASSWORD CERTIFICATES REPOSITORY NAME [PAUSE [DISTRIBUTION]]
//
// Lines: "read N", "product LINE VERSION", "log ENTRY", "synchronise N",
// "status LINE N", then with DISTRIBUTION (a folder each product is added
// to with flags 0, distributed with flags 1) "distribute N" and
// "distribution LINE N", and "done". With PAUSE (may be empty), the run
// stops before the first commit file operation ("rename
// catalogue/main.xml.tmp ...", "write catalogue/qulstate...") or at the
// first progress message ("File sync start: ...", "Distribute file: ...")
// whose text begins with it, prints "paused TEXT" and waits to be killed.

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "updatelib/QU/Handle.h"
#include "updatelib/QU/PHandle.h"
#include "updatelib/QU/QU.h"
#include "updatelib/QU/sync_test_support.h"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void drain(void* session) {
  while (const char* entry = QU_getLogEntry(session)) {
    say(std::string("log ") + entry);
    QU_freeString(session, entry);
  }
}

[[noreturn]] void waitToBeKilled(const std::string& what) {
  say("paused " + what);
  for (;;) ::pause();
}

QU_Result pauseAt(void*, void* user, const char* message, int) {
  const std::string& pause = *static_cast<const std::string*>(user);
  const std::string text(message);
  if (text.rfind(pause, 0) == 0) waitToBeKilled(text.substr(0, text.size() - 1));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: %s LOCATION USER PASSWORD CERTIFICATES REPOSITORY NAME [PAUSE]\n", argv[0]);
    return 2;
  }
  const std::string pause = argc > 7 ? argv[7] : "";
  const std::string distribution = argc > 8 ? argv[8] : "";
  QU_init();
  void* session = QU_beginSession();
  QU_resetRedirect(session);
  QU_addQuarixLocation(session, argv[1]);
  QU_setLoggingLevel(session, 6);
  QU_addUpdateSource(session, "QUARIX", argv[2], argv[3], "", "", "", nullptr);
  QU_setCertificatePath(session, argv[4]);
  QU_setLocalRepository(session, argv[5]);
  QU_setLocalName(session, argv[6]);
  QU_setRemoteName(session, argv[6]);
  if (!pause.empty()) {
    auto operations = std::make_shared<qutest::CommitOperations>();
    operations->before = [pause](const std::string& operation) {
      if (operation.rfind(pause, 0) == 0) waitToBeKilled(operation);
    };
    static_cast<QU::Handle*>(session)->setRepositoryFilesMaker(qutest::FailingFiles::maker(operations));
    QU_setProgressCallback(session, pauseAt, const_cast<std::string*>(&pause));
  }
  drain(session);

  say("read " + std::to_string(QU_readRemoteMetadata(session)));
  drain(session);
  while (void* product = QU_getProductRelease(session)) {
    const auto& handle = *static_cast<QU::PHandle*>(product);
    say("product " + handle.rigidName() + " " + handle.version());
  }
  drain(session);
  say("synchronise " + std::to_string(QU_synchronise(session)));
  drain(session);
  for (const auto& product : static_cast<QU::Handle*>(session)->products())
    say("status " + product->rigidName() + " " + std::to_string(QU_getSynchroniseStatus(product.get())));
  if (!distribution.empty()) {
    for (const auto& product : static_cast<QU::Handle*>(session)->products())
      QU_addDistribution(product.get(), distribution.c_str(), 0, nullptr, nullptr);
    say("distribute " + std::to_string(QU_distribute(session, 1)));
    drain(session);
    for (const auto& product : static_cast<QU::Handle*>(session)->products())
      say("distribution " + product->rigidName() + " " +
          std::to_string(QU_getDistributionStatus(product.get(), distribution.c_str())));
  }
  QU_endSession(session);
  QU_deinit();
  say("done");
  return 0;
}
