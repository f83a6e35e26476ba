// The flat interface: distribute and the read-back of a distribution's
// file list.
#include <filesystem>
#include <iterator>

#include "updatelib/QU/Distribute.h"
#include "updatelib/QU/InterfaceEntry.h"
#include "updatelib/QUL/TextConversion.h"

using namespace QU::entry;

namespace {

// A distribution that failed makes the whole run a failure, so a caller
// reading only the result never takes a half-decoded tree as installed.
QU_Result distributeResult(QU::Handle& session, QU_Result result) {
  // A result that is already nonzero passes through with the error details as they stand; only a 0
  // is checked against the single distributions.
  if (result != 0) return result;
  for (const auto& product : session.products())
    for (const auto& distribution : product->distributions())
      if (distribution->status == 2 || distribution->status == 4 || distribution->status == 9) {
        // The first failed distribution in product order decides the details, and later ones are
        // not looked at. With statuses 0, 4 and 9 the call answers 4 and the details hold the
        // second one's message.
        session.setErrorDetails(distribution->message);
        return 4;
      }
  return 0;
}

}  // namespace

extern "C" {

QU_Result QU_distribute(void* session, int flags) {
  return sessionResult(session, [&](QU::Handle& s) {
    // cancel() takes effect only while this object lives, so it must exist before the engine
    // starts. The catch below keeps an exception away from sessionResult, which would answer 15
    // instead of 4.
    QU::Handle::BusyRun run(s);
    QU_Result result = 4;  // a failure the engine does not map
    try {
      result = QU::doDistribute(s, flags);
    } catch (...) {
    }
    return distributeResult(s, result);
  });
}

int QU_readDistributionFileData(void* product, const char* path) {
  QU::PHandle* p = productOf(product);
  if (p == nullptr) return -1;
  QU::Handle& session = *p->session();
  try {
    QU::functionEntry(session);
    // Cleared before anything below can throw, so a failed read leaves no entries of an earlier
    // one. The list belongs to the session, so reading for one product replaces what was read for
    // another.
    session.distributionFileData().clear();
    if (session.localRepository().empty()) throw std::runtime_error("no local repository");
    const QU::StateFileNames names = QU::GetStateFileNames(optional(path));
    session.distributionFileData() = QU::ReadFileList(
        (std::filesystem::path(session.localRepository()) / utils::WideToNarrow(names.fileList)).string());
    return static_cast<int>(session.distributionFileData().size());
  } catch (...) {
    session.setLastError(4);
    return -1;
  }
}

char* QU_queryDistributionFileData(void* session, int index, const char* key) {
  return sessionText(session, Reset::Yes, [&](QU::Handle& s) -> std::optional<std::string> {
    const auto& data = s.distributionFileData();
    // Checked before std::next, which must not step past the end. The caller gets an issued empty
    // text with last error 2, not null.
    if (index < 0 || static_cast<std::size_t>(index) >= data.size()) {
      s.setLastError(2);
      return std::string();
    }
    const auto& [name, record] = *std::next(data.begin(), index);
    const std::string k = optional(key);
    if (k == "Path") return name;
    if (k == "MD5") return record.md5;
    if (k == "State") return record.state;
    if (k == "Size") return record.size;
    if (k == "Checksum") return record.checksum;
    // Derived from the state: "Skipped" gives "false", any other state "true", an empty one
    // included.
    if (k == "Changed") return std::string(record.state == "Skipped" ? "false" : "true");
    s.setLastError(3);
    return std::string();
  });
}

QU_Result QU_freeDistributionFileData(void* session) {
  return sessionResult(session, [](QU::Handle& s) {
    s.distributionFileData().clear();
    return 0;
  });
}

}  // extern "C"
