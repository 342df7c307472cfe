// The serial ports a test wants the control to find: values under
// HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM, which Wine fills from the
// host's devices at the start of a session and keeps only for that session.
#ifndef KESTROVA_TESTS_CONTROL_SERIAL_PORTS_H
#define KESTROVA_TESTS_CONTROL_SERIAL_PORTS_H

#include <windows.h>

#include <string>
#include <vector>

namespace ctltest {

struct RegValue {
    std::wstring name;
    DWORD type;
    std::vector<BYTE> data;
};

// A port as Windows lists it: REG_SZ data with its NUL.
RegValue Port(const wchar_t* name, const wchar_t* port);

// Replaces the key's values; the values found at construction come back when
// it is destroyed.
class SerialPorts {
  public:
    SerialPorts();
    ~SerialPorts();
    SerialPorts(const SerialPorts&) = delete;
    SerialPorts& operator=(const SerialPorts&) = delete;
    bool Ready() const { return key_ != nullptr; }
    void Set(const std::vector<RegValue>& values);

  private:
    std::vector<RegValue> Values();
    HKEY key_ = nullptr;
    std::vector<RegValue> saved_;
};

}  // namespace ctltest

#endif
