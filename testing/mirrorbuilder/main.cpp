// Writes the catalogue of a folder into it:
//   quarix-mirrorbuilder FOLDER PRODUCT_GUID CATALOGUE_NAME
#include <iostream>

#include "testing/mirrorbuilder/MirrorBuilder.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: quarix-mirrorbuilder FOLDER PRODUCT_GUID CATALOGUE_NAME\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const auto catalogue = mirrorbuilder::describeFolder(folder, argv[2], argv[3]);
  if (!mirrorbuilder::write(folder / argv[3], catalogue)) {
    std::cerr << "cannot write " << (folder / argv[3]) << "\n";
    return 1;
  }
  std::cout << catalogue.records.size() << " files\n";
  return 0;
}
