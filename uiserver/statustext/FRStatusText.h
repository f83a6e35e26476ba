#pragma once

#include <string>

#include "updated/protocol/FRSocketMessage.h"

// The texts the user sees for an update daemon status body: the one-line
// description (the menu-bar item's tooltip, the monitor window's status
// line) and the short cause of a failure. Pure functions of the body and the
// program's string table; a null body gives the texts of an unknown state.
std::string FRState2String(const frprotocol::FRStatusRecord* status);
std::string FRCause2String(const frprotocol::FRStatusRecord* status);
