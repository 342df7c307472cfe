// The IC-card route's work over the bound reader SDK (reader_module.h): the
// card's serial numbers and one block read or written. Results are IcRet
// codes; a missing binding gives ModuleMissing, the route never binds.
#pragma once

#include <cstdint>
#include <string>

#include "http_types.h"

// One block access, built zeroed on the handler's stack for commands 3 and 4.
struct IcBlockRequest {
    int32_t iPort;    // passed to the SDK unchanged
    int32_t KeyMode;  // passed to the SDK unchanged; 0 when the query has none
    int32_t Sector;   // 0 to 15 accepted
    int32_t Idx;      // block within the sector, 0 to 2 accepted
    char Key[23];     // exactly 12 characters accepted
    char Data[43];    // write: 32 characters accepted; read: the SDK's buffer
    int32_t DataLen;  // read: 33, the capacity; write: 32, the length of Data
    uint32_t snr;     // out: the card's serial number
};

// Fills `block` from the query for command 3 or 4. False (answered with
// BadArgument, before any SDK call) when the key or, for a write, the data
// does not fit its field.
bool FillIcBlockRequest(const HttpRequest& request, int command, IcBlockRequest* block);

// Checks sector, block index, key and (write) data, then reads or writes the
// block: Ok, BadArgument, ModuleMissing or SdkFailed.
int AccessIcBlock(IcBlockRequest* block, int command);

// The card's 32-bit serial number as unsigned decimal text.
int ReadIcSerial(int port, std::string* text);
// The IDSnr text; an empty one counts as a failure.
int ReadIdSerial(int port, std::string* text);
