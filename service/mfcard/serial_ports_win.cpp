/*
 * Win32 registry operations behind SerialCommKey, each a thin wrapper that turns ERROR_SUCCESS
 * into true. ListSerialPortsWin hands this table to ListSerialPorts, which opens the key, queries
 * its info, enumerates names and data, then closes it.
 */
#include "serial_ports_win.h"

#include <windows.h>

#include "serial_ports.h"

namespace {

const char kSerialCommKey[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

void* Open() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

// Only the value count and the longest value-name length are asked for; that length excludes the
// terminating NUL, hence the extra byte ListSerialPorts allocates.
bool Info(void* key, uint32_t* values, uint32_t* longestName) {
    DWORD count = 0, longest = 0;
    if (RegQueryInfoKeyA(static_cast<HKEY>(key), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                         &longest, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    *values = count;
    *longestName = longest;
    return true;
}

// length goes in as the buffer's capacity in characters; a name that does not fit makes
// RegEnumValueA fail.
bool ValueName(void* key, uint32_t index, char* name, uint32_t capacity) {
    DWORD length = capacity;
    return RegEnumValueA(static_cast<HKEY>(key), index, name, &length, nullptr, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS;
}

// A buffer too small for the data makes the call fail, which ends the caller's list.
bool ValueData(void* key, const char* name, char* data, uint32_t* size) {
    DWORD bytes = *size;
    if (RegQueryValueExA(static_cast<HKEY>(key), name, nullptr, nullptr, reinterpret_cast<BYTE*>(data),
                         &bytes) != ERROR_SUCCESS)
        return false;
    *size = bytes;
    return true;
}

void Close(void* key) { RegCloseKey(static_cast<HKEY>(key)); }

const SerialCommKey kRegistry = {Open, Info, ValueName, ValueData, Close};

}  // namespace

void ListSerialPortsWin(std::vector<std::string>* list) { ListSerialPorts(kRegistry, list); }
