/*
 * Turns the steps of a package copy into progress callbacks and decides which files need a
 * transfer. ProgressAdvisor sends each step through one report function, whose false result
 * refuses the step. FilterAdvisor tests a file against the decode list, then tries the cache, and
 * reports a cached file as if it had been copied. ProgressAdvisor's start_file must come before
 * its block and end calls, which reuse the name it stored.
 */
#include "updatelib/QU/SyncAdvisors.h"

#include <limits>

#include "updatelib/QU/FileCache.h"
#include "updatelib/QU/Handle.h"
#include "updatelib/QU/PHandle.h"
#include "updatelib/QU/PathFilter.h"
#include "updatelib/QUL/TextConversion.h"

namespace QU {

int progressValue(std::uint64_t value) {
  constexpr auto kMost = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
  return static_cast<int>(value > kMost ? kMost : value);
}

bool ProgressAdvisor::report(const std::string& message, std::uint64_t value, bool heeded) {
  Handle& session = *product_->session();
  try {
    if (QU_ProgressCallback callback = session.progressCallback()) {
      const std::string text = message + "\n";
      const QU_Result answer = callback(&session, session.progressUser(), text.c_str(), progressValue(value));
      // The unsigned cast makes a negative answer a refusal too: 0 and 1 go on, 2 and -1 stop.
      if (heeded && static_cast<unsigned int>(answer) > 1u) return false;
    }
  } catch (const std::exception&) {
    return false;
  }
  return !session.cancelRequested();
}

bool ProgressAdvisor::started(unsigned long total) { return report("Sync start: ", total, true); }

void ProgressAdvisor::finished(const std::exception*) { report("Sync end: ", 0, false); }

bool ProgressAdvisor::start_file(const std::wstring& name, unsigned long size) {
  current_ = utils::WideToNarrow(name);
  return report("File sync start: " + current_, size, true);
}

void ProgressAdvisor::end_file(const std::wstring&, bool ok) {
  report("File sync end: " + current_, ok ? 1 : 0, false);
}

bool ProgressAdvisor::start_block(unsigned long position) {
  return report("Block sync start: " + current_, position, true);
}

void ProgressAdvisor::end_block(unsigned long position) {
  report("Block sync end: " + current_, position, false);
}

const bramble::contents_list& FilterAdvisor::contents() {
  if (!contents_) {
    bramble::contents_list read;
    readContents_(read);
    // Stored only once the reader has returned, so after a throw the next call reads again.
    contents_ = std::move(read);
  }
  return *contents_;
}

bool FilterAdvisor::start_file(const std::wstring& name, unsigned long size) {
  bool keep = true;
  for (const auto& entry : contents()) {
    if (name.find(entry.cdn_name) == std::wstring::npos) continue;
    keep = filterContentEntry(*product_, entry, std::wstring(), decodePath_);
    // One passing entry is enough to keep the file, and a file that matches no entry is kept.
    if (keep) break;
  }
  if (size == static_cast<unsigned long>(-1) || !keep) return keep;
  if (!copyFromCache(*product_->session(), name, size)) return true;
  progress_->start_file(name, size);
  progress_->start_block(0);
  progress_->end_block(size);
  progress_->end_file(name, true);
  return false;
}

}  // namespace QU
