/*
 * Compares the four state functions with one hand-written table, then compares the failure table
 * with the completion mask directly. The first test goes through the public functions and so
 * covers their range checks; the second reads the constants and covers bits those functions would
 * never return.
 */
#include "installer/common/InstallerState.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>

namespace {

// One row of expected results; the retry answer has no column because the test derives it from the
// state.
struct StateCase {
  int state;
  int failure;
  int completion;
  const char* name;
};

// Every value from -1 to 29 and the extremes: the columns as the deployer and
// the wizards read them.
constexpr StateCase kCases[] = {
    {INT_MIN, 0, 0, "Unknown state"},
    {-1, 0, 0, "Unknown state"},
    {0, 0, 1, "The installation was successful."},
    {1, 1, 1, "The installation failed."},
    {2, 1, 1, "The installation failed."},
    {3, 1, 1, "An incompatible product is installed."},
    {4, 1, 1, "Insufficient disk space to install."},
    {5, 1, 1, "The installation failed."},
    {6, 1, 1, "The installer is damaged."},
    {7, 1, 1, "The installation failed."},
    {8, 1, 1, "The installation failed."},
    {9, 1, 1, "The installation failed."},
    {10, 1, 1, "The installation failed."},
    {11, 0, 0, "Preparing"},
    {12, 0, 0, "Restoring"},
    {13, 0, 0, "Fixing"},
    {14, 0, 0, "Downloading"},
    {15, 0, 0, "Installing"},
    {16, 0, 0, "Validating"},
    {17, 0, 0, "Running executables"},
    {18, 0, 0, "Starting services"},
    {19, 0, 0, "Stopping services"},
    {20, 0, 0, "Removing"},
    {21, 1, 1, "The user canceled the installation."},
    {22, 0, 0, "Setup"},
    {23, 0, 0, "Unknown state"},
    {24, 0, 0, "Ready to download"},
    {25, 0, 0, "Unknown state"},
    {26, 1, 1, "An external file is missing."},
    {27, 1, 1, "An external component is damaged."},
    {28, 1, 1, "The installation failed."},
    {29, 0, 0, "Unknown state"},
    {INT_MAX, 0, 0, "Unknown state"},
};

TEST(InstallerStateTest, PredicatesAndNamesOverEveryState) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(isFailureState(c.state), c.failure);
    // The cast mirrors what a caller's negative value turns into: -1 becomes 4294967295, which is
    // above the last state and so does not complete.
    EXPECT_EQ(isCompletionState(static_cast<unsigned>(c.state)), c.completion);
    EXPECT_EQ(isRetryState(c.state), c.state == 28 ? 1 : 0);
    EXPECT_EQ(std::string(getNameForState(c.state)), c.name);
  }
}

TEST(InstallerStateTest, FailureTableAndCompletionMaskAgree) {
  // Two tables kept separately for the deployer: each state 1-28 that fails
  // must also complete a run, and no other one may.
  for (int state = 1; state <= 28; ++state) {
    SCOPED_TRACE(state);
    // State 21 compares entry 20, which is 1, with the mask shifted right by 20, 0xE1, whose
    // lowest bit is 1. State 22 compares 0 with 0x70, whose lowest bit is 0.
    EXPECT_EQ(installer::kFailureStates[static_cast<size_t>(state - 1)],
              (installer::kCompletionMask >> (state - 1)) & 1u);
  }
  // Bits above state 28 would go unnoticed through isCompletionState, which returns 0 there before
  // it looks at the mask.
  EXPECT_EQ(installer::kCompletionMask >> 28, 0u);
}

}  // namespace
