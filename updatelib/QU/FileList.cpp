#include "updatelib/QU/FileList.h"

#include <istream>
#include <ostream>

#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/bramble_system.h"
#include "updatelib/bramble/retailer/stream_text.h"

namespace utils {

namespace {

std::wstring listPath(const std::string& root, const std::string& name) {
  return NarrowToWide(root + "/catalogue/" + name);
}

// Adds the names below the time line; false when the list cannot be read.
bool readNames(const std::wstring& path, std::set<std::wstring>& names, std::string& timeLine) {
  const auto in = bramble_system::read_stream(path);
  if (!*in || !std::getline(*in, timeLine)) return false;
  std::string line;
  while (std::getline(*in, line)) names.insert(NarrowToWide(line));
  return true;
}

}  // namespace

void SaveFileList(const std::string& root, const std::string& name, const std::set<std::wstring>& given) {
  try {
    const std::wstring path = listPath(root, name);
    const std::wstring temporary = path + L".tmp";
    std::set<std::wstring> names = given;
    std::string timeLine;
    readNames(path, names, timeLine);

    const auto out = bramble_system::write_stream(temporary);
    if (!*out) return;
    ISO8601Timestamp now;
    now.FromGMTime();
    now.ToStream(*out);
    *out << '\n' << std::flush;
    for (const auto& entry : names) *out << WideToNarrow(entry) << '\n';
    if (!bramble::finish_output_stream(*out)) {
      // A short list never replaces a whole one.
      bramble_system::delete_file(temporary);
      return;
    }
    // One step: the list is at every moment either the old or the new one.
    bramble_system::rename_file(temporary, path);
  } catch (...) {
    // The previous list stays; nobody is told.
  }
}

void LoadFileList(const std::string& root, const std::string& name, std::set<std::wstring>& names,
                  ISO8601Timestamp& timestamp) {
  std::string timeLine;
  if (readNames(listPath(root, name), names, timeLine)) timestamp.FromString(timeLine);
}

}  // namespace utils
