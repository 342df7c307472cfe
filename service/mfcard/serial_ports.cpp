#include "serial_ports.h"

#include <cstring>

#include "ic_codes.h"
#include "ic_reply.h"
#include "platform.h"

void ListSerialPorts(const SerialCommKey& ops, std::vector<std::string>* list) {
    void* key = ops.open();
    if (key == nullptr) return;
    uint32_t values = 0, longestName = 0;
    if (ops.info(key, &values, &longestName)) {
        std::vector<char> name(static_cast<size_t>(longestName) + 1);
        for (uint32_t i = 0; i < values; ++i) {
            std::memset(name.data(), 0, name.size());
            if (!ops.valueName(key, i, name.data(), static_cast<uint32_t>(name.size()))) break;
            name.back() = '\0';
            char data[kPortNameBytes];
            std::memset(data, 0, sizeof data);
            uint32_t size = kPortNameBytes;
            if (!ops.valueData(key, name.data(), data, &size)) break;
            // Value data need not end with a NUL: ten bytes without one are a
            // name too long for the buffer, and end the list as a longer one does.
            const size_t length = strnlen(data, kPortNameBytes);
            if (length == kPortNameBytes) break;
            list->emplace_back(data, length);
        }
    }
    ops.close(key);
}

int FormatSerialPortList(std::string* data) {
    std::vector<std::string> names;
    const ServicePlatform* platform = GetServicePlatform();
    if (platform != nullptr && platform->listSerialPorts != nullptr) platform->listSerialPorts(&names);
    if (names.empty()) return IcRet::NoSerialPort;
    *data = SerialPortListData(names);
    return IcRet::Ok;
}
