// The control's serial-port list and its IC-card port search over the port
// cache "config.ini" in the host's current folder.
#ifndef KESTROVA_CONTROL_BRINDLE_PORTS_H
#define KESTROVA_CONTROL_BRINDLE_PORTS_H

#include <string>
#include <vector>

// Appends the port names (such as COM3) under HARDWARE\DEVICEMAP\SERIALCOMM
// of the local machine in registry order; a failing read ends the list.
void ListSerialPorts(std::vector<std::wstring>* list);

// The port an IC-card reader answers on, 0 when none does.
long FindIcPort();

#endif
