#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/value/Value.h"
#include "updated/daemon/UpdateCycle.h"
#include "updated/mirror/Transfer.h"

// The mirror road of a server attempt: brings the download folder up to an
// HTTP or file server's installation directory by its catalogue, keeping
// what an interrupted run transferred in the restart folder, then installs.
// Worker thread only.
namespace refresh::mirror {

// What the road needs of the product description.
struct MirrorProduct {
  std::vector<std::string> guids;  // "GUIDs"
  std::string cid;                 // "CID": the directory below the server's root (may be empty)
  std::string catalog;             // "Catalog": the catalogue's file name
};

struct MirrorServer {
  bool fileServer = false;
  std::string location;  // the HTTP location, or the mounted folder
  std::string user;
  std::string password;
  const platform::Dictionary* proxy = nullptr;
};

struct MirrorPlaces {
  std::string downloadFolder;
  std::string restartFolder;
  // Temporaries, beside the download folder so that they can be renamed into its place.
  std::string temporaryTemplate;
};

// The installation step: verify the download folder and run the install
// launcher (the caller has set state 5). 1 installed (the record's state 1),
// -1 failed (the record holds its state), 2 aborted.
class Installation {
 public:
  virtual ~Installation() = default;
  virtual int install(frprotocol::FRStatusRecord& record) = 0;
};

struct MirrorRun {
  WorkerContext& context;
  Transport& transport;
  Installation& installation;
  std::function<void()> unmount;  // once the server's files are read (may be empty)
};

struct MirrorOutcome {
  bool failed = false;
  bool aborted = false;
};

// The management agent's files, copied beside the installation directory when there.
inline constexpr const char* kManagementAgentFolder = "Quarix Installer Components/kma/";
inline constexpr const char* kManagementAgentFiles[] = {"cac.pem", "relayinit.conf", "RelayInit.conf",
                                                        "relayinit.custom", "RelayInit.custom"};

MirrorOutcome runMirrorRoad(const MirrorServer& server, const MirrorProduct& product, const MirrorPlaces& places,
                            frprotocol::FRStatusRecord& record, MirrorRun& run);

}  // namespace refresh::mirror
