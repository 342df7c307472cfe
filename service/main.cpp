/*
 * Entry point that hands the command line to the service host.
 */
#include "service_host.h"

int main(int argc, char** argv) { return ServiceProgramMain(argc, argv); }
