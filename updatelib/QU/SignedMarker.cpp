// The signed marker: whether the last customer file read for a pair of
// credentials was signed.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "updatelib/QU/CustomerFile.h"
#include "updatelib/QU/Handle.h"
#include "updatelib/QU/UpdateSource.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/bramble_system.h"
#include "updatelib/bramble/retailer/customer_file_name.h"
#include "updatelib/bramble/retailer/stream_text.h"

namespace QU::internal {

std::string CustomerFile::signedMarkerPath(const UpdateSource& source) const {
  const customer_file_name name(utils::NarrowToWide(source.userName), utils::NarrowToWide(source.password));
  return session_.localRepository() + "/catalogue/signed-" + utils::WideToNarrow(name.file_name());
}

bool CustomerFile::expectSigned(const UpdateSource& source) const {
  std::ifstream in(signedMarkerPath(source));
  std::string word;
  return static_cast<bool>(in >> word) && word == "true";
}

void CustomerFile::setSigned(const UpdateSource& source, bool isSigned) {
  // Written beside the marker and renamed over it, so a killed process or a
  // full disk leaves the old marker, never an empty one (read as unsigned).
  bramble_system::make_directory(utils::NarrowToWide(session_.localRepository() + "/catalogue"));
  const std::string marker = signedMarkerPath(source);
  const std::string temporary = marker + ".tmp";
  bool created = false;
  bool written = false;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (out) {
      created = true;
      out << (isSigned ? "true" : "false");
      written = bramble::finish_output_stream(out);
    }
  }
  if (written) {
    std::error_code error;
    std::filesystem::rename(temporary, marker, error);
    written = !error;
  }
  if (written) return;
  logError(78164, "Failed to write signed KCX status to local repository");
  if (created) ::unlink(temporary.c_str());
}

}  // namespace QU::internal
