/*
 * Feeds hand-built status records to the printer and compares the text, the next action, the exit
 * status and the printer's memory with tables written out here, so no daemon is needed. Table
 * cases start from a fresh memory, which keeps one case from changing the text of another. The
 * sequence tests instead carry one memory through several records, because there the output
 * depends on what was printed before. Loops over states run past both ends of the known range, so
 * unknown numbers are covered too.
 */
#include "updatetools/poke/StatusPrinter.h"

#include <gtest/gtest.h>

#include <map>

namespace {

namespace fp = frprotocol;
using poke::Next;
using poke::outputStatus;
using poke::PrinterMemory;

// `cause` has no effect for a state that carries a transfer: such a record holds 50 of 100
// instead, the source of the "50%" in the expected texts.
fp::FRStatusRecord record(std::int32_t state, std::int32_t type = 0, std::int32_t cause = 0) {
  fp::FRStatusRecord r{};
  r.state = state;
  r.server.type = type;
  if (fp::frHasTransfer(state)) {
    r.information.download.total = 100;
    r.information.download.current = 50;
  } else {
    r.information.updateError = cause;
  }
  return r;
}

// Every state with every server type, cause 0, no line break owed.
TEST(StatusPrinter, EveryStateWithEveryServerType) {
  struct Expected {
    std::string out, err;
    Next next;
    int status;
  };
  // Keyed by state. State 4 is left out because its text depends on the server type; the other
  // absent numbers, such as -1, 14 and 21, must give the unknown-status text and exit status 2.
  const std::map<int, Expected> known{
      {0, {"Quarix Anti-Virus is up-to-date\n\n", "", Next::Stop, 0}},
      {1, {"", "Quarix Anti-Virus was updated\n\n", Next::Stop, 0}},
      {2, {"", "Downloaded 50%\n", Next::GoOn, 0}},
      {3, {"", "Copied 50%\n", Next::GoOn, 0}},
      {5, {"", "Updating Quarix Anti-Virus...\n\n", Next::GoOn, 0}},
      {6, {"", "Access was denied!\n\n", Next::Stop, 2}},
      {7, {"", "Server was not available!\n\n", Next::Stop, 2}},
      {8, {"", "Update failed!\n\n", Next::Stop, 2}},
      {9, {"", "Server is invalid!\n\n", Next::Stop, 2}},
      {10, {"", "Server could not be found!\n\n", Next::Stop, 2}},
      {11, {"", "Cancelling update...\n\n", Next::GoOn, 0}},
      {12, {"", "Update was cancelled!\n\n", Next::Stop, 0}},
      {13, {"", "Quarix AutoUpdate is restarting\n\n", Next::GoOn, 0}},
      {15, {"Quarix AutoUpdate is not configured!\n\n", "", Next::Stop, 1}},
      {16, {"", "Downloading...\n\n", Next::GoOn, 0}},
      {19, {"", "Downloading...\n\n", Next::GoOn, 0}},
  };
  for (int state = -1; state <= 21; ++state) {
    for (int type = 0; type <= 5; ++type) {
      for (const bool secondary : {false, true}) {
        SCOPED_TRACE(testing::Message() << "state " << state << " type " << type << " secondary " << secondary);
        PrinterMemory memory;
        bool asked = false;
        // The callback records that it was called, so the test can tell a question answered with
        // false from one never asked.
        const auto p = outputStatus(record(state, type), memory, [&] {
          asked = true;
          return secondary;
        });
        Expected e;
        if (state == 4) {
          e = {"", type > 2 ? "Checking secondary server...\n\n" : "Checking primary server...\n\n", Next::GoOn, 0};
        } else if (auto it = known.find(state); it != known.end()) {
          e = it->second;
        } else {
          e = {"", "Unknown AutoUpdate status " + std::to_string(state) + "\n", Next::Stop, 2};
        }
        // Only `next` changes here; text and exit status stay as in the table. State 7 with type 1
        // and a secondary server gives AwaitSecondary, still with status 2, while type 3 gives
        // Stop.
        const bool rule = state == 6 || state == 7 || state == 10;
        if (rule && type <= 2 && secondary) e.next = Next::AwaitSecondary;
        EXPECT_EQ(p.out, e.out);
        EXPECT_EQ(p.err, e.err);
        EXPECT_EQ(p.next, e.next);
        EXPECT_EQ(p.exitStatus, e.status);
        EXPECT_EQ(asked, rule && type <= 2) << "only a primary server's error asks";
      }
    }
  }
}

// The position of a text in its list is the cause number. Comparison is byte for byte, so a change
// in spacing or punctuation fails the test.
TEST(StatusPrinter, CausesOfTheErrorStates) {
  const std::map<int, std::vector<std::string>> texts{
      {6,
       {"Access was denied!\n\n", "Proxy authenication required!\n\n", "Connection timed out!\n\n",
        "Server could not be found!\n\n", "Server was not available! \n\n", "Server was not available!\n\n",
        "Server error occured!\n\n", "Unexpected error occured!\n\n", "URL is invalid!\n\n",
        "Proxy connection error!\n\n"}},
      {7,
       {"Server was not available!\n\n", "Server error occured\n\n", "Server was not available!\n\n",
        "Unexpected error occured!\n\n"}},
      {8,
       {"Update failed!\n\n", "Verification failed!\n\n", "Unexpected error occured!\n\n", "Update failed!\n\n",
        "Unexpected error occured!\n\n", "Update failed!\n\n"}},
      {9, {"Server is invalid!\n\n", "Server is invalid!\n\n", "Unexpected error occured!\n\n"}},
  };
  const std::map<int, std::string> unknown{{6, "Unknown download error! Exiting...\n"},
                                           {7, "Unknown copy error! Exiting...\n"},
                                           {8, "Unknown update error! Exiting...\n"},
                                           {9, "Unknown check error! Exiting...\n"}};
  for (int state = 6; state <= 10; ++state) {
    // Runs below zero and past the longest list, whose last cause is 9. State 9 knows causes 0 to
    // 2, so cause 3 already expects the unknown text and exit status 22.
    for (int cause = -1; cause <= 11; ++cause) {
      SCOPED_TRACE(testing::Message() << "state " << state << " cause " << cause);
      PrinterMemory memory;
      // Type 3 stands for a secondary server. The callback says true, so Stop shows that its
      // answer doesn't matter for such an error.
      const auto p = outputStatus(record(state, 3, cause), memory, [] { return true; });
      EXPECT_EQ(p.next, Next::Stop) << "a secondary server's error ends the update";
      // State 10 has one special cause, 3, and falls back to its usual text for the rest, with
      // status 2 throughout. It has no entry in `texts`, so the `continue` also keeps `texts.at`
      // from throwing.
      if (state == 10) {
        EXPECT_EQ(p.err, cause == 3 ? "URL is invalid!\n\n" : "Server could not be found!\n\n");
        EXPECT_EQ(p.exitStatus, 2);
        continue;
      }
      const auto& list = texts.at(state);
      if (cause >= 0 && cause < static_cast<int>(list.size())) {
        EXPECT_EQ(p.err, list[static_cast<std::size_t>(cause)]);
        EXPECT_EQ(p.exitStatus, 2);
      } else {
        EXPECT_EQ(p.err, unknown.at(state));
        EXPECT_EQ(p.exitStatus, 22);
      }
    }
  }
}

TEST(StatusPrinter, ProgressStepsInWholeNumbers) {
  struct Case {
    std::uint32_t total, current;
    int step;
  };
  // 37 of 100 is cut to 30, and 250 of 100 is capped. The large totals catch arithmetic that is
  // too narrow: 3000000000 * 100 doesn't fit in 32 bits, yet the result must be 75 cut to 70. The
  // last case is just under 100 percent and must stay at 90, where single-precision division would
  // round it up to 100.
  const Case cases[] = {{100, 0, 0},     {100, 37, 30},        {100, 100, 100},
                        {0, 0, 0},       {0, 5, 0},            {100, 250, 100},
                        {4000000000u, 3000000000u, 70},        {4294967295u, 4294967295u, 100},
                        {4294967295u, 4294967294u, 90}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.current << " of " << c.total);
    EXPECT_EQ(poke::progressStep(c.total, c.current), c.step);
    for (const std::int32_t state : {fp::kFRStateDownloading, fp::kFRStateCopying}) {
      fp::FRStatusRecord r = record(state);
      r.information.download.total = c.total;
      r.information.download.current = c.current;
      // With a fresh memory `last` is -1, which equals no step, so even a step of 0 is printed.
      PrinterMemory memory;
      const auto p = outputStatus(r, memory, [] { return false; });
      EXPECT_EQ(p.err, (state == 2 ? "Downloaded " : "Copied ") + std::to_string(c.step) + "%\n");
      EXPECT_TRUE(memory.single);
      EXPECT_EQ(memory.last, c.step);
    }
  }
}

TEST(StatusPrinter, AStepIsPrintedOnceAndTheOwedLineBreakComesBeforeTheNextParagraph) {
  PrinterMemory memory;
  const auto hasNo = [] { return false; };
  std::string err;
  // These give the steps 0, 0, 30, 30 and 100; a step equal to the last one prints nothing, which
  // leaves three lines.
  for (const std::uint32_t current : {0u, 5u, 37u, 39u, 100u}) {
    fp::FRStatusRecord r = record(fp::kFRStateDownloading);
    r.information.download.current = current;
    err += outputStatus(r, memory, hasNo).err;
  }
  EXPECT_EQ(err, "Downloaded 0%\nDownloaded 30%\nDownloaded 100%\n");
  // The progress lines left a break owed, so this text starts with one. That settles the debt, and
  // the next text starts without it.
  EXPECT_EQ(outputStatus(record(fp::kFRStateInstalling), memory, hasNo).err, "\nUpdating Quarix Anti-Virus...\n\n");
  EXPECT_EQ(outputStatus(record(fp::kFRStateUpdated), memory, hasNo).err, "Quarix Anti-Virus was updated\n\n");
  // Each paragraph state pays the debt; the up-to-date text goes to standard output.
  for (const std::int32_t state : {1, 4, 5, 6, 7, 8, 9, 10, 11, 12}) {
    SCOPED_TRACE(state);
    PrinterMemory owing;
    // Sets the debt by hand, as if a progress line had just been printed.
    owing.single = true;
    const auto p = outputStatus(record(state), owing, hasNo);
    EXPECT_EQ(p.err.substr(0, 1), "\n");
    // The debt is paid with a single break, not two.
    EXPECT_NE(p.err.substr(1, 1), "\n");
    EXPECT_FALSE(owing.single);
  }
}

TEST(StatusPrinter, DownloadingOnceAcrossManyVendorRecords) {
  PrinterMemory memory;
  std::string err;
  // Steps of 7 alternate between even and odd, so the two states take turns. One "Downloading..."
  // in total shows that they share the flag rather than printing once each.
  for (std::uint32_t current = 0; current <= 100; current += 7) {
    fp::FRStatusRecord r = record(current % 2 ? fp::kFRStateVendorDownloading : fp::kFRStatePreparingVendorDownload);
    r.information.download.current = current;
    err += outputStatus(r, memory, [] { return false; }).err;
  }
  EXPECT_EQ(err, "Downloading...\n\n");
}

TEST(StatusPrinter, FirstAnswerAndWhichAnswersPrint) {
  using poke::FirstAnswer;
  for (int state = -1; state <= 21; ++state) {
    SCOPED_TRACE(state);
    // A state in this group, met as the first answer, leads to a request for a new update instead
    // of being printed. State 13 belongs here although `outputStatus` keeps following after it.
    const bool final = state == 0 || state == 1 || (state >= 6 && state <= 10) || state == 12 || state == 13;
    EXPECT_EQ(poke::firstAnswer(state),
              state == 15 ? FirstAnswer::NotConfigured : final ? FirstAnswer::RequestUpdate : FirstAnswer::Print);
    // A repeated state is printed only for the two progress states, whose percentage may have
    // moved on. A changed state is always printed.
    EXPECT_EQ(poke::printsAnswer(state, state), state == 2 || state == 3);
    EXPECT_TRUE(poke::printsAnswer(state, state + 1));
  }
}

}  // namespace
