// Simulated delegate library "skelligconfig.bin". Every function answers
// with values the built-in capture code never gives, so a test sees which
// side served a call. Which functions are exported is chosen by the .def
// the DLL variant is linked with (none, LIVESCAN_GetVersion only, all).
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "livescan.h"

namespace {
// Every channel starts at brightness 77 and contrast 66, and a Get after a Set returns the value
// that was set.
int g_bright[16] = {77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77, 77};
int g_contrast[16] = {66, 66, 66, 66, 66, 66, 66, 66, 66, 66, 66, 66, 66, 66, 66, 66};
// Masking with 15 maps any channel number into the 16 slots, so channel 16 shares slot 0 with
// channel 0.
int Slot(int channel) { return channel & 15; }
}  // namespace

extern "C" {

int LIVESCAN_API SkelligInfo(void) { return 0; }

int LIVESCAN_API LIVESCAN_Init(void) { return 1; }
int LIVESCAN_API LIVESCAN_Close(void) { return 1; }
int LIVESCAN_API LIVESCAN_GetChannelCount(void) { return 3; }
int LIVESCAN_API LIVESCAN_SetBright(int nChannel, int nBright) {
    g_bright[Slot(nChannel)] = nBright;
    return 1;
}
int LIVESCAN_API LIVESCAN_SetContrast(int nChannel, int nContrast) {
    g_contrast[Slot(nChannel)] = nContrast;
    return 1;
}
int LIVESCAN_API LIVESCAN_GetBright(int nChannel, int* pnBright) {
    *pnBright = g_bright[Slot(nChannel)];
    return 1;
}
int LIVESCAN_API LIVESCAN_GetContrast(int nChannel, int* pnContrast) {
    *pnContrast = g_contrast[Slot(nChannel)];
    return 1;
}
int LIVESCAN_API LIVESCAN_GetMaxImageSize(int, int* pnWidth, int* pnHeight) {
    *pnWidth = 640;
    *pnHeight = 480;
    return 1;
}
int LIVESCAN_API LIVESCAN_GetCaptWindow(int, int* x, int* y, int* w, int* h) {
    *x = 1;
    *y = 2;
    *w = 3;
    *h = 4;
    return 1;
}
int LIVESCAN_API LIVESCAN_SetCaptWindow(int, int, int, int, int) { return 1; }
int LIVESCAN_API LIVESCAN_Setup(void) { return 1; }
// Begin and end results carry the channel: channel 2 gives 12 here and 22 from EndCapture, so the
// caller can check which channel arrived.
int LIVESCAN_API LIVESCAN_BeginCapture(int nChannel) { return 10 + nChannel; }
int LIVESCAN_API LIVESCAN_GetFPRawData(int nChannel, unsigned char* pRawData) {
    // Raw data is filled with 0x30 plus the channel, and bitmap data with 0x40 plus the channel:
    // channel 1 gives 0x31 and 0x41.
    std::memset(pRawData, 0x30 + nChannel, LIVESCAN_RAW_BYTES);
    return 1;
}
int LIVESCAN_API LIVESCAN_GetFPBmpData(int nChannel, unsigned char* pBmpData) {
    std::memset(pBmpData, 0x40 + nChannel, LIVESCAN_BMP_BYTES);
    return 1;
}
int LIVESCAN_API LIVESCAN_EndCapture(int nChannel) { return 20 + nChannel; }
int LIVESCAN_API LIVESCAN_IsSupportSetup(void) { return 1; }
int LIVESCAN_API LIVESCAN_GetVersion(void) { return 321; }
int LIVESCAN_API LIVESCAN_GetDesc(char* pszDesc) {
    // Writes 9 bytes, including the terminating zero.
    std::strcpy(pszDesc, "delegate");
    return 1;
}
int LIVESCAN_API LIVESCAN_GetErrorInfo(int nErrorNo, char* pszErrorInfo) {
    // snprintf stops at LIVESCAN_ERROR_BYTES; error 5 gives "delegate 5".
    std::snprintf(pszErrorInfo, LIVESCAN_ERROR_BYTES, "delegate %d", nErrorNo);
    return 1;
}
int LIVESCAN_API LIVESCAN_SetBufferEmpty_UVC(unsigned char* pImageData, long imageLength) {
    // Fills imageLength bytes with 0xEE and returns 2, where the other functions return 1.
    std::memset(pImageData, 0xEE, static_cast<size_t>(imageLength));
    return 2;
}

}  // extern "C"
