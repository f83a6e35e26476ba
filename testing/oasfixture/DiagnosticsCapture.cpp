/*
 * Reads the diagnostics log back by unpacking the whole file and parsing it afresh on each query.
 * `lines` does the parsing; `messages` and `text` start from the index `forget` stored, which is a
 * count of parsed lines and not a byte offset.
 */
#include "testing/oasfixture/DiagnosticsCapture.h"

#include <sstream>

#include "foundation/diaglog/Diagnostics.h"
#include "foundation/diaglog/GzipTestReader.h"
#include "testing/testkit/Eventually.h"

namespace oasfixture {

DiagnosticsCapture::DiagnosticsCapture(const testkit::SandboxRoot& root) : root_(root) {
  for (auto folder : {"/Library/Logs", "/var/run", "/tmp"}) root.makeDir(folder);
  quarix_diagnostics("test", "capturing");
  testkit::eventually([] { return quarix_diagnostics_role() == DiagnosticsRole::server; });
  // Hides the line logged above to get the log going, so tests start from an empty view.
  forget();
}

DiagnosticsCapture::~DiagnosticsCapture() { quarix_diagnostics_final(); }

std::vector<LogLine> DiagnosticsCapture::lines() {
  quarix_diagnostics_sync();
  const auto content = diaglogtest::readGzip(root_.path() / "Library/Logs/QuarixDiagnostics.gz");
  std::vector<LogLine> result;
  std::istringstream in(content.text);
  // "<23-character time stamp> [<program>[ <tag>]] <message>"
  for (std::string line; std::getline(in, line);) {
    // Lines of another shape are skipped and not counted. After a 23-character stamp, " [prog net]
    // a] b" gives tag "net" and message "a] b", since the first "] " closes the bracket; "[prog]"
    // gives an empty tag.
    if (line.size() < 26 || line.compare(23, 2, " [") != 0) continue;
    const auto close = line.find("] ", 25);
    if (close == std::string::npos) continue;
    const auto inside = line.substr(25, close - 25);
    const auto blank = inside.find(' ');
    result.push_back(
        {blank == std::string::npos ? std::string() : inside.substr(blank + 1), line.substr(close + 2)});
  }
  return result;
}

std::vector<std::string> DiagnosticsCapture::messages(const std::string& tag) {
  std::vector<std::string> result;
  const auto all = lines();
  for (std::size_t i = skipped_; i < all.size(); ++i)
    if (all[i].tag == tag) result.push_back(all[i].message);
  return result;
}

std::string DiagnosticsCapture::text() {
  std::string result;
  const auto all = lines();
  for (std::size_t i = skipped_; i < all.size(); ++i) result += all[i].message + "\n";
  return result;
}

void DiagnosticsCapture::forget() { skipped_ = lines().size(); }

}  // namespace oasfixture
