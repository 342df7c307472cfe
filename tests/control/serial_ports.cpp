#include "serial_ports.h"

namespace ctltest {

namespace {

const wchar_t kSerialComm[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

}  // namespace

RegValue Port(const wchar_t* name, const wchar_t* port) {
    const BYTE* bytes = reinterpret_cast<const BYTE*>(port);
    return {name, REG_SZ, std::vector<BYTE>(bytes, bytes + (wcslen(port) + 1) * sizeof(wchar_t))};
}

// Volatile like the rest of HARDWARE, where only volatile keys can be made.
SerialPorts::SerialPorts() {
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSerialComm, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key_, nullptr) != ERROR_SUCCESS)
        key_ = nullptr;
    if (key_) saved_ = Values();
}

SerialPorts::~SerialPorts() {
    if (!key_) return;
    Set(saved_);
    RegCloseKey(key_);
}

void SerialPorts::Set(const std::vector<RegValue>& values) {
    for (const RegValue& v : Values()) RegDeleteValueW(key_, v.name.c_str());
    for (const RegValue& v : values)
        RegSetValueExW(key_, v.name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
}

std::vector<RegValue> SerialPorts::Values() {
    std::vector<RegValue> out;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        BYTE data[512];
        DWORD nameLength = 256, size = sizeof data, type = 0;
        if (RegEnumValueW(key_, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
        out.push_back({name, type, std::vector<BYTE>(data, data + size)});
    }
    return out;
}

}  // namespace ctltest
