/*
 * Turns a status record into the text for each stream, the next step and the exit status, and
 * prints nothing itself. PrinterMemory carries over the last progress step, whether a line break
 * is owed and whether the vendor download was announced, so one memory must go with all records of
 * a run, in order. firstAnswer() and printsAnswer() sort the daemon's answers into those to print
 * and those to treat otherwise.
 */
#include "updatetools/poke/StatusPrinter.h"

#include <string_view>

namespace poke {

namespace fp = frprotocol;

namespace {

// The error texts of one error state by cause; a cause past the list ends
// the program with `unknown`.
struct CauseTexts {
  std::int32_t state;
  // The list only refers to its texts; they last because the table is a namespace-scope object.
  std::initializer_list<const char*> texts;
  const char* unknown;
};

// The position in a list is the cause, so the order matters: download cause 3 is "Server could not
// be found!".
const CauseTexts kCauseTexts[] = {
    {fp::kFRStateDownloadError,
     {"Access was denied!\n\n", "Proxy authenication required!\n\n", "Connection timed out!\n\n",
      "Server could not be found!\n\n", "Server was not available! \n\n", "Server was not available!\n\n",
      "Server error occured!\n\n", "Unexpected error occured!\n\n", "URL is invalid!\n\n",
      "Proxy connection error!\n\n"},
     "Unknown download error! Exiting...\n"},
    {fp::kFRStateCopyError,
     {"Server was not available!\n\n", "Server error occured\n\n", "Server was not available!\n\n",
      "Unexpected error occured!\n\n"},
     "Unknown copy error! Exiting...\n"},
    // Cause 5 is a failure like the others and says so.
    {fp::kFRStateUpdateError,
     {"Update failed!\n\n", "Verification failed!\n\n", "Unexpected error occured!\n\n", "Update failed!\n\n",
      "Unexpected error occured!\n\n", "Update failed!\n\n"},
     "Unknown update error! Exiting...\n"},
    {fp::kFRStateCheckError,
     {"Server is invalid!\n\n", "Server is invalid!\n\n", "Unexpected error occured!\n\n"},
     "Unknown check error! Exiting...\n"},
};

// outputStatus() uses the result without a null check, so each state it handles with these texts
// needs an entry in the table.
const CauseTexts* causeTexts(std::int32_t state) {
  for (const CauseTexts& t : kCauseTexts) {
    if (t.state == state) return &t;
  }
  return nullptr;
}

// Progress lines end in one line break and other messages in two, so the first message after
// progress starts with the missing one. Call it before adding the message, and add with += so that
// the break is kept.
void payOwedBreak(PrinterMemory& memory, Printed& p) {
  if (!memory.single) return;
  p.err += '\n';
  memory.single = false;
}

// Both tests rely on the protocol numbering the types of each kind in one unbroken run.
bool isSecondary(std::int32_t type) { return type >= fp::kFRSecondaryHttp && type <= fp::kFRSecondaryVendor; }
bool isPrimary(std::int32_t type) { return type >= fp::kFRPrimaryHttp && type <= fp::kFRPrimaryVendor; }

// After a download, copy or mount error: the daemon goes on to a secondary
// server only after a primary one, and only when one is set.
void secondaryRule(const fp::FRStatusRecord& record, const std::function<bool()>& hasSecondary, Printed& p) {
  // Set even when a secondary server is awaited, so that a wait which brings nothing ends as a
  // failed update.
  p.exitStatus = kExitUpdateFailed;
  // hasSecondary() stands last, so the preference files are read only after a primary server's
  // error.
  p.next = !isSecondary(record.server.type) && isPrimary(record.server.type) && hasSecondary() ? Next::AwaitSecondary
                                                                                               : Next::Stop;
}

void stop(Printed& p, int status) {
  p.next = Next::Stop;
  p.exitStatus = status;
}

const fp::FRTransferInformation& transfer(const fp::FRStatusRecord& record) {
  return record.state == fp::kFRStateCopying ? record.information.copy : record.information.download;
}

}  // namespace

int progressStep(std::uint32_t total, std::uint32_t current) {
  if (total == 0) return 0;
  // In 64 bits, because `current` times 100 no longer fits 32 bits from 42949673 on.
  const std::uint64_t percent = std::uint64_t{current} * 100 / total;
  const int capped = percent > 100 ? 100 : static_cast<int>(percent);
  // Whole tens, rounded down: 37 of 100 gives 30, and 100 comes only with the full amount.
  return capped / 10 * 10;
}

// hasSecondary is passed as a function, so that it is asked at the moment of the error and not for
// every record.
Printed outputStatus(const fp::FRStatusRecord& record, PrinterMemory& memory,
                     const std::function<bool()>& hasSecondary) {
  Printed p;
  const std::int32_t state = record.state;
  const auto step = [&] { return progressStep(transfer(record).total, transfer(record).current); };
  switch (state) {
    case fp::kFRStateUpToDate:
      p.out = "Quarix Anti-Virus is up-to-date\n\n";
      stop(p, kExitSuccess);
      return p;
    case fp::kFRStateUpdated:
      payOwedBreak(memory, p);
      p.err = p.err + "Quarix Anti-Virus was updated\n\n";
      stop(p, kExitSuccess);
      return p;
    case fp::kFRStateDownloading:
    case fp::kFRStateCopying: {
      const int s = step();
      // Moving from 37 to 39 percent stays at 30 and prints nothing. The memory must start with
      // something other than 0, or "Downloaded 0%" would never show.
      if (s != memory.last) {
        p.err = (state == fp::kFRStateDownloading ? "Downloaded " : "Copied ") + std::to_string(s) + "%\n";
      }
      memory.single = true;
      // Downloads, copies and vendor downloads share this one value.
      memory.last = s;
      return p;
    }
    case fp::kFRStateChecking:
      payOwedBreak(memory, p);
      p.err += record.server.type > fp::kFRPrimaryVendor ? "Checking secondary server...\n\n"
                                                          : "Checking primary server...\n\n";
      return p;
    case fp::kFRStateInstalling:
      payOwedBreak(memory, p);
      p.err += "Updating Quarix Anti-Virus...\n\n";
      return p;
    case fp::kFRStateDownloadError:
    case fp::kFRStateCopyError:
    case fp::kFRStateUpdateError:
    case fp::kFRStateCheckError: {
      payOwedBreak(memory, p);
      const CauseTexts& texts = *causeTexts(state);
      const std::int32_t cause = fp::frCause(record);
      // Ten download texts cover causes 0 to 9, so cause 10 ends with the unknown text and its own
      // exit status.
      if (cause < 0 || static_cast<std::size_t>(cause) >= texts.texts.size()) {
        p.err += texts.unknown;
        stop(p, kExitUnknownCause);
        return p;
      }
      p.err += texts.texts.begin()[cause];
      // Only these two can be followed by a secondary server; a failed update or check ends the
      // run.
      if (state == fp::kFRStateDownloadError || state == fp::kFRStateCopyError) {
        secondaryRule(record, hasSecondary, p);
      } else {
        stop(p, kExitUpdateFailed);
      }
      return p;
    }
    case fp::kFRStateMountError:
      payOwedBreak(memory, p);
      // Only cause 3 has a text of its own; every other value gets the second one, so no cause is
      // unknown here.
      p.err += fp::frCause(record) == 3 ? "URL is invalid!\n\n" : "Server could not be found!\n\n";
      secondaryRule(record, hasSecondary, p);
      return p;
    // Not an end: the tool goes on until the daemon reports the outcome.
    case fp::kFRStateCancelling:
      payOwedBreak(memory, p);
      p.err += "Cancelling update...\n\n";
      return p;
    case fp::kFRStateCancelled:
      payOwedBreak(memory, p);
      p.err += "Update was cancelled!\n\n";
      stop(p, kExitSuccess);
      return p;
    case fp::kFRStateRestarting:
      // Pays no owed break; the memory keeps it for a later message.
      p.err = "Quarix AutoUpdate is restarting\n\n";
      return p;
    case fp::kFRStateNotConfigured:
      p.out = "Quarix AutoUpdate is not configured!\n\n";
      stop(p, kExitFailure);
      return p;
    case fp::kFRStateVendorDownloading:
    case fp::kFRStatePreparingVendorDownload: {
      // Once announced, a vendor download prints nothing more and only keeps the step up to date.
      if (memory.displayOnce) {
        if (state == fp::kFRStateVendorDownloading) memory.last = step();
        return p;
      }
      const int s = step();
      if (s != memory.last) {
        p.err = "Downloading...\n\n";
        memory.displayOnce = true;
      }
      memory.last = s;
      return p;
    }
    default:
      p.err = "Unknown AutoUpdate status " + std::to_string(state) + "\n";
      stop(p, kExitUpdateFailed);
      return p;
  }
}

FirstAnswer firstAnswer(std::int32_t state) {
  // Tested first, because the range below includes this state and would request an update.
  if (state == fp::kFRStateNotConfigured) return FirstAnswer::NotConfigured;
  // A finished state met on connecting belongs to an earlier update, so a new one is requested
  // instead of printing it.
  if (state <= fp::kFRStateNotConfigured && fp::frIsTerminal(state)) return FirstAnswer::RequestUpdate;
  return FirstAnswer::Print;
}

bool printsAnswer(std::int32_t storedState, std::int32_t answeredState) {
  // Progress passes even in an unchanged state, since its numbers may have moved; outputStatus()
  // then drops a step already shown.
  return answeredState != storedState || answeredState == fp::kFRStateDownloading ||
         answeredState == fp::kFRStateCopying;
}

}  // namespace poke
