/*
 * Passes the process's arguments straight to handoffMain, which ends the process.
 */
#include "updatetools/handoff/Handoff.h"

int main(int argc, char** argv) { return handoff::handoffMain(argc, argv); }
