/*
 * Plays a text script in place of a real update. perform reads the control file line by line and
 * turns each step into a hand-over to the worker context or a wait, while journal appends to a
 * second file what the job did. Both paths are resolved below the system root. The job ends with
 * the script or at the first state answered with true.
 */
#include "updated/testcycle/ScriptedCycle.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/core/SystemPath.h"

namespace refreshtest {

namespace fp = frprotocol;

namespace {

void journal(const std::string& line) {
  std::ofstream out(platform::systemPath(kJournalPath), std::ios::app);
  out << line << "\n";
}

// Tests done before the stop request and the deadline, so a condition that already holds succeeds
// even with a limit of zero.
bool waitUntil(refresh::WorkerContext& context, const std::function<bool()>& done,
               std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (context.stopRequested() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

fp::FRStatusRecord parseState(std::istringstream& words, int mode) {
  fp::FRStatusRecord r{};
  words >> r.state;
  r.trigger = mode;
  r.server.type = fp::kFRPrimaryVendor;
  std::string word;
  while (words >> word) {
    const std::size_t eq = word.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
    // Called for the numeric keys only, as stoll throws on text that does not start with a number.
    const auto number = [&] { return static_cast<std::int64_t>(std::stoll(value)); };
    if (key == "cause") r.information.updateError = static_cast<std::int32_t>(number());
    if (key == "type") r.server.type = static_cast<std::int32_t>(number());
    if (key == "trigger") r.trigger = static_cast<std::int32_t>(number());
    if (key == "url") fp::frSetText(r.server.url, value);
    if (key == "path") fp::frSetText(r.information.download.path, value);
    if (key == "total") r.information.download.total = static_cast<std::uint32_t>(number());
    if (key == "current") r.information.download.current = static_cast<std::uint32_t>(number());
    if (key == "files") r.information.download.files = static_cast<std::uint32_t>(number());
    if (key == "file") r.information.download.file = static_cast<std::uint32_t>(number());
  }
  return r;
}

}  // namespace

void ScriptedCycle::perform(const refresh::UpdateJob& job, refresh::WorkerContext& context) {
  journal("job mode=" + std::to_string(job.mode) + " resume=" + (job.resume ? "1" : "0"));
  std::ifstream script(platform::systemPath(kScriptPath));
  if (!script) {
    context.update(nullptr);
    return;
  }
  std::string line;
  while (std::getline(script, line)) {
    std::istringstream words(line);
    std::string step;
    // A blank line fails the extraction, which also guarantees that step[0] exists when it is
    // read.
    if (!(words >> step) || step[0] == '#') continue;
    if (step == "state") {
      const fp::FRStatusRecord record = parseState(words, job.mode);
      if (context.update(&record)) {
        journal("aborted");
        return;
      }
    } else if (step == "none") {
      context.update(nullptr);
    } else if (step == "pause") {
      long ms = 0;
      words >> ms;
      // The condition never holds, so this lasts the full time unless a stop is requested.
      waitUntil(context, [] { return false; }, std::chrono::milliseconds(ms));
    } else if (step == "wait") {
      std::string path;
      words >> path;
      const std::string target = platform::systemPath(path);
      // The result is dropped: after five minutes without the path the script goes on with its
      // next step.
      waitUntil(context, [&] { return std::filesystem::exists(target); }, std::chrono::minutes(5));
    }
  }
}

}  // namespace refreshtest
