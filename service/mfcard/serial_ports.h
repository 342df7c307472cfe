// The PC's serial ports as the registry lists them under
// HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM, and the list the route
// sends. The registry is reached through SerialCommKey (Win32 in
// serial_ports_win.cpp, fakes in tests).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Value data of a port name is read into this many bytes: at most 9
// characters and a NUL.
constexpr uint32_t kPortNameBytes = 10;

// The key's operations, with the ANSI registry functions; every one required.
struct SerialCommKey {
    // Opened for querying values only; null when it cannot be opened.
    void* (*open)();
    // The number of values and the length of the longest value name.
    bool (*info)(void* key, uint32_t* values, uint32_t* longestName);
    // The name of the value at `index` into `name` of `capacity` characters.
    bool (*valueName)(void* key, uint32_t index, char* name, uint32_t capacity);
    // That value's data into `data` of `*size` bytes; `*size` becomes the bytes written.
    bool (*valueData)(void* key, const char* name, char* data, uint32_t* size);
    void (*close)(void* key);
};

// Appends the port names in registry order. The first failing read ends the
// list, and so does a name of 10 or more bytes, with or without a NUL.
void ListSerialPorts(const SerialCommKey& key, std::vector<std::string>* list);

// IcRet::Ok with the "AllCom" data of the ports the platform lists, or
// IcRet::NoSerialPort when it lists none.
int FormatSerialPortList(std::string* data);
