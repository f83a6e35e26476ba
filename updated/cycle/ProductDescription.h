#pragma once

#include <string>
#include <vector>

// The product description written at installation ("qau.plist"), read once
// at start-up; every key is required.
namespace refresh::cycle {

inline constexpr const char* kProductDescriptionFile = "/Library/Quarix Anti-Virus/qau.plist";
inline constexpr const char* kInstallFolder = "/Library/Quarix Anti-Virus/";

struct ProductDescription {
  std::vector<std::string> guids;  // "GUIDs"
  std::string updater;             // "Updater" (kept)
  std::string package;             // "Package": the installer package in the installation directory
  std::string url;                 // "URL": first vendor server
  std::string url2;                // "URL2": second vendor server
  std::string cid;                 // "CID": the installation directory below a server's root
  std::string catalog;             // "Catalog": the catalogue's file name
  std::string server;              // "Server" (kept)
};

// Reads the description; a missing, unreadable or incomplete one ends the
// process with the set-up failure status.
ProductDescription fr_update_init();

// The cache layout below "/Library/Caches/com.quarix.qau" (system paths).
struct CachePlaces {
  std::string root;
  std::string downloadFolder;   // root/CID
  std::string restartFolder;    // root/Download
  std::string warehouse;        // the update library's repository
  std::string distribution;     // warehouse/CID
  std::string temporaryTemplate;
};
CachePlaces cachePlaces();

}  // namespace refresh::cycle
