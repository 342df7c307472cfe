// IC-card members, the voice prompt, the photo path and the port search:
// each hands the script's arguments to the reader SDK unchecked, under the
// module-wide lock, and gives back the SDK's result, text or serial number.
#include <cstdint>
#include <cstring>
#include <string>

#include "brindle_ctrl.h"
#include "brindle_ports.h"
#include "brindle_text.h"
#include "sdk_lock.h"
#include "termb.h"
#include "text_ansi_win.h"

namespace {

// SDK texts are fetched into zeroed buffers of this size.
constexpr int kSdkTextBytes = 256;

static_assert(sizeof(unsigned long) == sizeof(uint32_t), "a script's serial number is the SDK's 32-bit cell");

// The buffer's text when the SDK returned 1, else the empty text; never a null string.
BSTR SdkText(int result, const char* buffer) {
    if (result != 1) return NewBstr(std::wstring());
    return NewBstr(WideFromCodePage(buffer, strnlen(buffer, kSdkTextBytes), CP_ACP));
}

// The length that goes with a text is that of what the SDK sees: up to its first NUL.
int SdkLength(const std::string& text) { return static_cast<int>(std::strlen(text.c_str())); }

using TextFn = int(TERMB_API*)(int, char*, int);

BSTR PortText(TextFn fn, long iPort) {
    char buffer[kSdkTextBytes] = {};
    int result;
    {
        SdkLock lock;
        result = fn(iPort, buffer, kSdkTextBytes);
    }
    return SdkText(result, buffer);
}

long WriteBlock(long iPort, long keyMode, long nSector, long idx, BSTR key, BSTR data, uint32_t* snr) {
    const std::string keyText = AnsiFromBstr(key);
    const std::string dataText = AnsiFromBstr(data);
    SdkLock lock;
    return ::IC_WriteData(iPort, keyMode, nSector, idx, keyText.c_str(), dataText.c_str(),
                          SdkLength(dataText), snr);
}

BSTR ReadBlock(long iPort, long keyMode, long nSector, long idx, BSTR key, uint32_t* snr) {
    const std::string keyText = AnsiFromBstr(key);
    char buffer[kSdkTextBytes] = {};
    int result;
    {
        SdkLock lock;
        result = ::IC_ReadData(iPort, keyMode, nSector, idx, keyText.c_str(), buffer, kSdkTextBytes, snr);
    }
    return SdkText(result, buffer);
}

}  // namespace

long CBrindleCtrl::SetVoice(long nVoice) {
    SdkLock lock;
    return ::HIDVoice(nVoice);
}

long CBrindleCtrl::IC_SetDevNum(long iPort, BSTR strDevNum) {
    const std::string text = AnsiFromBstr(strDevNum);
    SdkLock lock;
    return ::IC_SetDevNum(iPort, text.c_str(), SdkLength(text));
}

BSTR CBrindleCtrl::IC_GetDevNum(long iPort) { return PortText(&::IC_GetDevNum, iPort); }

BSTR CBrindleCtrl::IC_GetDevVersion(long iPort) { return PortText(&::IC_GetDevVersion, iPort); }

BSTR CBrindleCtrl::IC_GetIDSnr(long iPort) { return PortText(&::IC_GetIDSnr, iPort); }

// The SDK writes the card's serial number into the script's own cell.
long CBrindleCtrl::IC_WriteData(long iPort, long keyMode, long nSector, long idx, BSTR key, BSTR data,
                                unsigned long* snr) {
    uint32_t cell = static_cast<uint32_t>(*snr);
    const long result = WriteBlock(iPort, keyMode, nSector, idx, key, data, &cell);
    *snr = cell;
    return result;
}

BSTR CBrindleCtrl::IC_ReadData(long iPort, long keyMode, long nSector, long idx, BSTR key,
                               unsigned long* snr) {
    uint32_t cell = static_cast<uint32_t>(*snr);
    BSTR text = ReadBlock(iPort, keyMode, nSector, idx, key, &cell);
    *snr = cell;
    return text;
}

long CBrindleCtrl::IC_WriteDataEx(long iPort, long keyMode, long nSector, long idx, BSTR key, BSTR data) {
    uint32_t dropped = 0;
    return WriteBlock(iPort, keyMode, nSector, idx, key, data, &dropped);
}

BSTR CBrindleCtrl::IC_ReadDataEx(long iPort, long keyMode, long nSector, long idx, BSTR key) {
    uint32_t dropped = 0;
    return ReadBlock(iPort, keyMode, nSector, idx, key, &dropped);
}

// The cell, whatever the SDK returned: 0 when it wrote nothing.
unsigned long CBrindleCtrl::IC_GetICSnr(long iPort) {
    uint32_t cell = 0;
    SdkLock lock;
    ::IC_GetICSnr(iPort, &cell);
    return cell;
}

long CBrindleCtrl::IC_ChangeSectorPassword(long, long, long, BSTR, BSTR) { return 0; }

BSTR CBrindleCtrl::IC_GetIDDNCode(long) { return NewBstr(std::wstring()); }

long CBrindleCtrl::IC_ChangePassword(long iPort, long keyMode, long nSector, BSTR oldKey, BSTR newKey) {
    const std::string oldText = AnsiFromBstr(oldKey);
    const std::string newText = AnsiFromBstr(newKey);
    SdkLock lock;
    return ::IC_ChangeSectorKey(iPort, keyMode, nSector, oldText.c_str(), newText.c_str());
}

// A null path makes no call; an empty one goes to the SDK as the empty text.
void CBrindleCtrl::setPhotoPath(BSTR photoPath) {
    if (!photoPath) return;
    const std::string path = AnsiFromBstr(photoPath);
    SdkLock lock;
    ::SetCardPhotoPath(path.c_str());
}

long CBrindleCtrl::IC_FindPort() { return FindIcPort(); }
