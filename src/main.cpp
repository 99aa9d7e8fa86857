/*
 * Hands the process arguments to the launcher and returns its exit code.
 */
#include "gui/startup/launcher.h"

int main(int argc, char *argv[]) { return larkspan::Launcher::main(argc, argv); }
