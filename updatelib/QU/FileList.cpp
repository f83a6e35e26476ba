#include "updatelib/QU/FileList.h"

#include <algorithm>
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

// A name's bytes with the top bit flipped: plain byte order of the flipped
// names is the order of their widened forms (each byte a signed number), so
// the list reads as the wide set would write it. Flipping again restores it.
std::string flipped(std::string name) {
  for (char& c : name) c = static_cast<char>(static_cast<unsigned char>(c) ^ 0x80u);
  return name;
}

// The narrow form of readNames, flipped, for the merge that only writes them again.
bool readNarrowNames(const std::wstring& path, std::vector<std::string>& names) {
  const auto in = bramble_system::read_stream(path);
  std::string line;
  if (!*in || !std::getline(*in, line)) return false;
  while (std::getline(*in, line)) names.push_back(flipped(line));
  return true;
}

template <class Names>
void saveFileList(const std::string& root, const std::string& name, const Names& given) {
  try {
    const std::wstring path = listPath(root, name);
    const std::wstring temporary = path + L".tmp";
    // Sorted and joined once, as the wide set would hold them.
    std::vector<std::string> names;
    names.reserve(given.size());
    for (const auto& entry : given) names.push_back(flipped(WideToNarrow(entry)));
    readNarrowNames(path, names);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());

    const auto out = bramble_system::write_stream(temporary);
    if (!*out) return;
    ISO8601Timestamp now;
    now.FromGMTime();
    now.ToStream(*out);
    *out << '\n' << std::flush;
    for (const auto& entry : names) *out << flipped(entry) << '\n';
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

}  // namespace

void SaveFileList(const std::string& root, const std::string& name, const std::set<std::wstring>& names) {
  saveFileList(root, name, names);
}

void SaveFileList(const std::string& root, const std::string& name, const std::vector<std::wstring>& names) {
  saveFileList(root, name, names);
}

void LoadFileList(const std::string& root, const std::string& name, std::set<std::wstring>& names,
                  ISO8601Timestamp& timestamp) {
  std::string timeLine;
  if (readNames(listPath(root, name), names, timeLine)) timestamp.FromString(timeLine);
}

}  // namespace utils
