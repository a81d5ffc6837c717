/*
 * Runs a temporary CToolMain on the command line and returns its result as the exit status.
 */
#include "CToolMain.h"

int main(int argc, char** argv) { return TargetAgent::HostTool::CToolMain().run(argc, argv); }
