// Codes (the "ret" of a reply) that every device route sends, and their texts.
#pragma once

struct CommonRet {
    enum : int {
        Ok = 0,
        Busy = 4,               // "Device is Busy."
        DeviceNumberWrong = 5,  // "Number of Device error", dev = the OP-DEV received
        UnknownCommand = 6,     // "URL error"
        MethodNotGet = -2000,   // "Only Support 'GET' method"
    };
};

extern const char kTextOnlyGet[];
extern const char kTextBusy[];
extern const char kTextDeviceError[];
extern const char kTextUrlError[];
