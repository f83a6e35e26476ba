/*
 * Hands the command line to stageRunnerMain and returns its result as the exit status.
 */
#include "installer/stagerunner/StageRunnerMain.h"

int main(int argc, char** argv) { return installer::stageRunnerMain(argc, argv); }
