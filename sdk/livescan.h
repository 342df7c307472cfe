/*
 * The LIVESCAN fingerprint capture interface: the 20 functions that Fennick.dll
 * exports and that the delegate library "skelligconfig.bin" may provide.
 *
 * Calling convention: __stdcall, exported under the undecorated names through
 * livescan.def (no @<bytes> on i686), the usual form for capture DLLs that
 * hosts in any language load by name with GetProcAddress.
 *
 * Integers are 32-bit; 1 is success, negative values are failures. The caller
 * owns every buffer; their sizes are fixed by the interface and never passed.
 */
#ifndef KESTROVA_SDK_LIVESCAN_H
#define KESTROVA_SDK_LIVESCAN_H

#if defined(_WIN32)
#define LIVESCAN_API __stdcall
#else
#define LIVESCAN_API
#endif

/* Buffer sizes of the interface. */
#define LIVESCAN_RAW_BYTES 92160 /* 256 x 360, 8-bit grey, top row first */
#define LIVESCAN_BMP_BYTES 93238 /* 1078-byte header and the same image */
#define LIVESCAN_DESC_BYTES 1024 /* code byte, then UTF-16LE text */
#define LIVESCAN_ERROR_BYTES 256 /* UTF-16LE text */

/* Result codes. */
#define LIVESCAN_OK 1
#define LIVESCAN_BAD_ARGUMENT (-1)
#define LIVESCAN_NO_MEMORY (-2)
#define LIVESCAN_NOT_IMPLEMENTED (-3)
#define LIVESCAN_NO_DEVICE (-4)
#define LIVESCAN_NOT_INITIALISED (-5)
#define LIVESCAN_BAD_ERROR_NUMBER (-6)
#define LIVESCAN_OTHER_ERROR (-9)

/* Every export: X(name, parameter list, argument list, name looked up in the
 * delegate library). Export order of livescan.def. */
#define LIVESCAN_EXPORTS(X)                                                                                  \
    X(LIVESCAN_Init, (void), (), "LIVESCAN_Init")                                                            \
    X(LIVESCAN_Close, (void), (), "LIVESCAN_Close")                                                          \
    X(LIVESCAN_GetChannelCount, (void), (), "LIVESCAN_GetChannelCount")                                      \
    X(LIVESCAN_SetBright, (int nChannel, int nBright), (nChannel, nBright), "LIVESCAN_SetBright")            \
    X(LIVESCAN_SetContrast, (int nChannel, int nContrast), (nChannel, nContrast), "LIVESCAN_SetContrast")    \
    X(LIVESCAN_GetBright, (int nChannel, int* pnBright), (nChannel, pnBright), "LIVESCAN_GetBright")         \
    X(LIVESCAN_GetContrast, (int nChannel, int* pnContrast), (nChannel, pnContrast), "LIVESCAN_GetContrast") \
    X(LIVESCAN_GetMaxImageSize, (int nChannel, int* pnWidth, int* pnHeight), (nChannel, pnWidth, pnHeight),  \
      "LIVESCAN_GetMaxImageSize")                                                                            \
    X(LIVESCAN_GetCaptWindow, (int nChannel, int* pnOriginX, int* pnOriginY, int* pnWidth, int* pnHeight),   \
      (nChannel, pnOriginX, pnOriginY, pnWidth, pnHeight), "LIVESCAN_GetCaptWindow")                         \
    X(LIVESCAN_SetCaptWindow, (int nChannel, int nOriginX, int nOriginY, int nWidth, int nHeight),           \
      (nChannel, nOriginX, nOriginY, nWidth, nHeight), "LIVESCAN_SetCaptWindow")                             \
    X(LIVESCAN_Setup, (void), (), "LIVESCAN_Setup")                                                          \
    X(LIVESCAN_BeginCapture, (int nChannel), (nChannel), "LIVESCAN_BeginCapture")                            \
    X(LIVESCAN_GetFPRawData, (int nChannel, unsigned char* pRawData), (nChannel, pRawData),                  \
      "LIVESCAN_GetFPRawData")                                                                               \
    X(LIVESCAN_GetFPBmpData, (int nChannel, unsigned char* pBmpData), (nChannel, pBmpData),                  \
      "LIVESCAN_GetFPBmpData")                                                                               \
    X(LIVESCAN_EndCapture, (int nChannel), (nChannel), "LIVESCAN_EndCapture")                                \
    X(LIVESCAN_IsSupportSetup, (void), (), "LIVESCAN_IsSupportSetup")                                        \
    X(LIVESCAN_GetVersion, (void), (), "LIVESCAN_GetVersion")                                                \
    X(LIVESCAN_GetDesc, (char* pszDesc), (pszDesc), "LIVESCAN_GetDesc")                                      \
    X(LIVESCAN_GetErrorInfo, (int nErrorNo, char* pszErrorInfo), (nErrorNo, pszErrorInfo),                   \
      "LIVESCAN_GetErrorInfo")                                                                               \
    X(LIVESCAN_SetBufferEmpty, (unsigned char* pImageData, long imageLength), (pImageData, imageLength),     \
      "LIVESCAN_SetBufferEmpty_UVC")

#define LIVESCAN_EXPORT_COUNT 20

#define LIVESCAN_FN(name) name##_fn
#define LIVESCAN_DECLARE(name, params, args, lookup) typedef int(LIVESCAN_API * LIVESCAN_FN(name)) params;
LIVESCAN_EXPORTS(LIVESCAN_DECLARE)
#undef LIVESCAN_DECLARE

#ifdef __cplusplus
extern "C" {
#endif
#define LIVESCAN_DECLARE(name, params, args, lookup) int LIVESCAN_API name params;
LIVESCAN_EXPORTS(LIVESCAN_DECLARE)
#undef LIVESCAN_DECLARE
#ifdef __cplusplus
}
#endif

#endif /* KESTROVA_SDK_LIVESCAN_H */
