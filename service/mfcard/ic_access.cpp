/*
 * Performs the IC-card commands. A block request is filled from the query parameters, checked for
 * sector 0 to 15, data block 0 to 2, a 12-character key and, for writes, 32 data characters, and
 * then passed to the SDK's read or write call. Two further calls read the card serial numbers.
 * Results are IcRet codes, with 1 from the SDK mapped to success.
 */
#include "ic_access.h"

#include <cstring>

#include "ic_codes.h"
#include "query.h"
#include "reader_module.h"
#include "text_format.h"

namespace {

const int kSectors = 16;
const int kDataBlocksPerSector = 3;  // block 3 is the sector trailer
const size_t kKeyLength = 12;
const size_t kDataLength = 32;
// Reads announce 33 bytes of room to the SDK, while writes pass exactly the 32 data characters.
const int32_t kReadCapacity = 33;  // 32 characters and the NUL
const int kIdSerialBufferSize = 256;
// The SDK is told 17 bytes although the buffer holds 256, and the last byte is forced to zero
// after the call.
const int kIdSerialSize = 17;

// Copies a query text into a record field; false when it does not fit.
template <size_t N>
bool CopyField(char (&field)[N], const std::string& text) {
    // Refuses a text that does not fit with its terminator; a field of N bytes holds at most N-1
    // characters.
    if (text.size() >= N) return false;
    std::memcpy(field, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

bool FillIcBlockRequest(const HttpRequest& request, int command, IcBlockRequest* block) {
    // The record is zeroed so that snr and any field not set here start at 0.
    std::memset(block, 0, sizeof *block);
    block->KeyMode = QueryInt(request, "KeyMode");
    block->iPort = QueryInt(request, "iPort");
    block->Sector = QueryInt(request, "Sector");
    block->Idx = QueryInt(request, "Idx");
    if (!CopyField(block->Key, QueryText(request, "Key"))) return false;
    block->DataLen = kReadCapacity;
    if (command == IcCmd::WriteBlock) {
        if (!CopyField(block->Data, QueryText(request, "Data"))) return false;
        block->DataLen = static_cast<int32_t>(kDataLength);
    }
    return true;
}

int AccessIcBlock(IcBlockRequest* block, int command) {
    // For example, Sector 16 or Idx 3 (the trailer) is refused before the SDK is called.
    if (block->Sector < 0 || block->Sector >= kSectors) return IcRet::BadArgument;
    if (block->Idx < 0 || block->Idx >= kDataBlocksPerSector) return IcRet::BadArgument;
    // The key must be exactly 12 characters; both shorter and longer keys are refused.
    if (std::strlen(block->Key) != kKeyLength) return IcRet::BadArgument;
    if (command == IcCmd::WriteBlock && std::strlen(block->Data) != kDataLength) return IcRet::BadArgument;

    ReaderCalls sdk;
    if (!sdk) return IcRet::ModuleMissing;
    const int result = command == IcCmd::ReadBlock
                           ? sdk->IC_ReadData(block->iPort, block->KeyMode, block->Sector, block->Idx,
                                              block->Key, block->Data, block->DataLen, &block->snr)
                           : sdk->IC_WriteData(block->iPort, block->KeyMode, block->Sector, block->Idx,
                                               block->Key, block->Data, block->DataLen, &block->snr);
    // The SDK's text stays within the field whatever it wrote.
    block->Data[sizeof block->Data - 1] = '\0';
    return result == 1 ? IcRet::Ok : IcRet::SdkFailed;
}

int ReadIcSerial(int port, std::string* text) {
    ReaderCalls sdk;
    if (!sdk) return IcRet::ModuleMissing;
    uint32_t serial = 0;
    if (sdk->IC_GetICSnr(port, &serial) != 1) return IcRet::SdkFailed;
    *text = FormatText("%u", static_cast<unsigned>(serial));
    return IcRet::Ok;
}

int ReadIdSerial(int port, std::string* text) {
    ReaderCalls sdk;
    if (!sdk) return IcRet::ModuleMissing;
    char buffer[kIdSerialBufferSize];
    std::memset(buffer, 0, sizeof buffer);
    const int result = sdk->IC_GetIDSnr(port, buffer, kIdSerialSize);
    buffer[sizeof buffer - 1] = '\0';
    // An empty serial counts as a failure even when the SDK reports success.
    if (result != 1 || buffer[0] == '\0') return IcRet::SdkFailed;
    *text = buffer;
    return IcRet::Ok;
}
