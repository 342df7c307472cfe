// Codes (the "ret" of a reply) and commands of the IC-card route
// "/Kestrova/MFCard", besides the codes every route sends (route_codes.h).
#pragma once

struct IcRet {
    enum : int {
        Ok = 0,
        NoSerialPort = 7,      // "No Find Com": the registry lists no serial port
        SdkFailed = 201,       // the SDK call did not return 1, or gave an empty IDSnr
        BadArgument = 202,     // sector, block index, key or data length not accepted
        ModuleMissing = -100,  // termb.dll not bound (yet) by the identity-card side
    };
};

// CMD-URL values.
struct IcCmd {
    enum : int {
        IcSerial = 1,
        IdSerial = 2,
        ReadBlock = 3,
        WriteBlock = 4,
        SerialPorts = 5,
    };
};
