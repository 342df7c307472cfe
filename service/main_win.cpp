/*
 * Windows entry point that hands the command line to the Windows service host.
 */
#include "service_host_win.h"

int main(int argc, char** argv) { return ServiceProgramMain(argc, argv); }
