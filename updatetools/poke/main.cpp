// QuarixPoke: asks the update daemon for an update now and follows it to its
// end; Ctrl-C cancels it.

#include <unistd.h>

#include "foundation/diaglog/Diagnostics.h"
#include "platform/runloop/RunLoop.h"
#include "updatetools/poke/PokeClient.h"
#include "updatetools/poke/Version.h"

int main() {
  quarix_diagnostics("start", "QuarixPoke started");
  // Ctrl-C is the loop's from before the banner, which tells of it.
  poke::PokeClient client(platform::RunLoop::main(), poke::PokeSettings::load());
  std::string error;
  const std::string version = poke::refreshVersion(error);
  poke::writeText(STDERR_FILENO, error);
  poke::writeText(STDOUT_FILENO, poke::banner(version));
  const int status = client.run();
  quarix_diagnostics_final();
  return status;
}
