#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "updated/cycle/LauncherReaper.h"
#include "updated/cycle/ProductDescription.h"
#include "updated/mirror/MirrorRoad.h"

// The installation of a download folder: the package proven, the install
// launcher started and waited for, "LastUpdated" recorded. Worker thread only.
namespace refresh::cycle {

// Paths below the download folder that reach the launcher: its candidate
// bundles and the management agent's files.
std::vector<std::string> launcherInputs(const std::string& package);

// After a failed verification or installation the folder must not look
// current to the next cycle: its manifest and catalogue go.
void forgetDownload(const CachePlaces& places, const ProductDescription& product);

// POSIX mode 0755 on every item below the folder, in enumeration order,
// stopping at the first failure; true on failure.
bool setPermissions(const std::string& folder);

class InstallStep : public mirror::Installation {
 public:
  InstallStep(WorkerContext& context, const ProductDescription& product, const CachePlaces& places,
              LauncherReaper& reaper, std::uint8_t& abort)
      : context_(context), product_(product), places_(places), reaper_(reaper), abort_(abort) {}
  // The caller has set state 5. 1 installed (state 1), -1 failed (state 8
  // with its cause), 2 aborted with the launcher left running (and handed
  // to the reaper).
  int install(frprotocol::FRStatusRecord& record) override;

 private:
  int fail(frprotocol::FRStatusRecord& record, std::int32_t cause);

  WorkerContext& context_;
  const ProductDescription& product_;
  const CachePlaces& places_;
  LauncherReaper& reaper_;
  std::uint8_t& abort_;
};

}  // namespace refresh::cycle
