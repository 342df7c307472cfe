// The registry key of the serial ports, through the ANSI registry functions.
#pragma once

#include <string>
#include <vector>

// The service's ListSerialPorts over the local machine's registry.
void ListSerialPortsWin(std::vector<std::string>* list);
