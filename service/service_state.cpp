/*
 * Storage for the two process-wide texts that the entry point fills once.
 */
#include "service_state.h"

std::string ProgramFolder;
std::string StartTime;
