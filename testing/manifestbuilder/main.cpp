// Signs an installation directory for the update daemon's run script:
//   quarix-manifestbuilder FOLDER INSTALL_FOLDER
// writes FOLDER/manifest.dat listing every file below FOLDER, signed by a
// signer of a test hierarchy made for this run, and that hierarchy's root
// certificate and revocation lists into INSTALL_FOLDER.

#include <iostream>

#include "testing/manifestbuilder/ManifestBuilder.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: quarix-manifestbuilder FOLDER INSTALL_FOLDER\n";
    return 2;
  }
  if (!manifestbuilder::writeManifest(argv[1]) || !manifestbuilder::writeTrust(argv[2])) {
    std::cerr << "cannot write the manifest or the trust files\n";
    return 1;
  }
  std::cout << manifestbuilder::describeFolder(argv[1]).size() << " files signed\n";
  return 0;
}
