// Process-wide texts written once by the entry point before the service
// dispatcher starts, and only read afterwards (so no lock).
#pragma once

#include <string>

// Folder of the program file, ending with a backslash. Libraries, the
// certificate and crash dumps are taken from / written to it.
extern std::string ProgramFolder;

// Local time at which the program started, as shown by the info reply.
extern std::string StartTime;
