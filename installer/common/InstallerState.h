#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The run state of one installation or removal, shared by both wizards, the
// status service and the deployer. Pure data: builds and tests without any
// platform facility.
using QMEInstallerState = int32_t;

namespace installer {

// The last state with a meaning; the wizards start at kInitialState.
inline constexpr QMEInstallerState kLastState = 28;
inline constexpr QMEInstallerState kInitialState = 22;
inline constexpr QMEInstallerState kFailedState = 1;
inline constexpr QMEInstallerState kGeneralFailureState = 2;
inline constexpr QMEInstallerState kIncompatibleProductState = 3;
inline constexpr QMEInstallerState kNoDiskSpaceState = 4;
inline constexpr QMEInstallerState kDamagedInstallerState = 6;
inline constexpr QMEInstallerState kCanceledState = 21;
inline constexpr QMEInstallerState kOutsideItemMissingState = 26;
inline constexpr QMEInstallerState kOutsideItemDamagedState = 27;
inline constexpr QMEInstallerState kRetryState = 28;

// Indexed by state - 1: 1 for a failure state.
inline constexpr std::array<uint8_t, 28> kFailureStates = {
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 1-10
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 11-20
    1, 0, 0, 0, 0, 1, 1, 1,        // 21-28
};

// Bit (state - 1) set for the completion states 1 to 28; state 0 completes too.
inline constexpr uint32_t kCompletionMask = 0xE1003FF;

// English names, for log lines only; indexed by state.
inline constexpr std::array<const char*, 29> kStateNames = {
    "The installation was successful.",
    "The installation failed.",
    "The installation failed.",
    "An incompatible product is installed.",
    "Insufficient disk space to install.",
    "The installation failed.",
    "The installer is damaged.",
    "The installation failed.",
    "The installation failed.",
    "The installation failed.",
    "The installation failed.",
    "Preparing",
    "Restoring",
    "Fixing",
    "Downloading",
    "Installing",
    "Validating",
    "Running executables",
    "Starting services",
    "Stopping services",
    "Removing",
    "The user canceled the installation.",
    "Setup",
    "Unknown state",
    "Ready to download",
    "Unknown state",
    "An external file is missing.",
    "An external component is damaged.",
    "The installation failed.",
};

inline constexpr const char* kUnknownStateName = "Unknown state";

}  // namespace installer

int isFailureState(int state);
int isRetryState(int state);
int isCompletionState(unsigned state);
const char* getNameForState(int state);
