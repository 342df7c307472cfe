/*
 * termb: the identity-card and IC-card reader SDK, as this system uses it.
 *
 * Every entry point the card service and the control call is declared here
 * once, with its calling convention, and its pointer type for run-time
 * binding. The ordinal after each declaration is its export number in
 * termb.def; the control imports those marked "by ordinal" by number and the
 * others by name. The service binds TERMB_SERVICE_ENTRY_POINTS by name.
 *
 * Conventions of the SDK:
 * - integers are 32-bit; 1 is success unless noted;
 * - texts are NUL-terminated, in the system ANSI code page, written into the
 *   caller's buffer within the size passed (256 bytes where no size is passed);
 * - the last card's data stays until the next Read_Content, also after
 *   CloseComm.
 */
#ifndef KESTROVA_SDK_TERMB_H
#define KESTROVA_SDK_TERMB_H

#include <stdint.h>

#if defined(_WIN32)
#define TERMB_API __stdcall
#else
#define TERMB_API
#endif

/* Size of the buffer of GetSAMID and GetReaderID, which take no size. */
#define TERMB_FIXED_TEXT_SIZE 256

/* Name of the pointer type of an entry point, for binding tables. */
#define TERMB_FN(name) termb_##name##_fn

/* Declares an entry point and its pointer type together, so they never drift. */
#define TERMB_DECLARE(ret, name, params) \
    ret TERMB_API name params;           \
    typedef ret(TERMB_API* TERMB_FN(name)) params;

#ifdef __cplusplus
extern "C" {
#endif

/* Reader */
TERMB_DECLARE(int, InitComm, (int port))                /* @1  by ordinal; result passed on */
TERMB_DECLARE(int, InitCommExt, (void))                 /* @2  by ordinal; > 0: reader open */
TERMB_DECLARE(int, CloseComm, (void))                   /* @3  by ordinal */
TERMB_DECLARE(int, Authenticate, (void))                /* @4  by ordinal; 1: card present */
TERMB_DECLARE(int, Read_Content, (int contentType))     /* @5  by ordinal; 1, 2, 3: card kind */
TERMB_DECLARE(int, GetSAMID, (char* buf))               /* @6  by ordinal; 1: module id */
TERMB_DECLARE(int, GetReaderID, (char* buf))            /* @7  by ordinal */
TERMB_DECLARE(int, GetBmpPhoto, (const char* fileName)) /* @8  by ordinal; 1: "zp.bmp" written */
TERMB_DECLARE(int, GetSAMStatus, (void))                /* @10 by ordinal; 1: module ready */
TERMB_DECLARE(int, DecodeBmpPhoto, (void))              /* @49 by ordinal; 1: "zp.bmp" written */

/* Card images V, H, F, B; SUB-CMD numbers of the service's card image
 * command and the simulator's image table follow this order. */
enum CardImageVariant { kCardImageV, kCardImageH, kCardImageF, kCardImageB, kCardImageCount };
TERMB_DECLARE(int, ExportCardImageV, (void))                 /* @13 by ordinal; 1: rendered */
TERMB_DECLARE(int, ExportCardImageH, (void))                 /* @14 by ordinal */
TERMB_DECLARE(int, ExportCardImageF, (void))                 /* @61 by ordinal */
TERMB_DECLARE(int, ExportCardImageB, (void))                 /* @62 by ordinal */
TERMB_DECLARE(int, getJPGCardBase64V, (char* buf, int size)) /* @37 by ordinal */
TERMB_DECLARE(int, getJPGCardBase64H, (char* buf, int size)) /* @38 by ordinal */
TERMB_DECLARE(int, getJPGCardBase64F, (char* buf, int size)) /* @63 by ordinal */
TERMB_DECLARE(int, getJPGCardBase64B, (char* buf, int size)) /* @64 by ordinal */

/* Output folder and photo */
TERMB_DECLARE(int, SetOutDir, (const char* folder))                /* @15 by ordinal */
TERMB_DECLARE(int, getOutDir, (char* buf, int size))               /* @16 by ordinal */
TERMB_DECLARE(int, SetCardPhotoPath, (const char* path))           /* @17 by ordinal */
TERMB_DECLARE(int, getBMPPhotoBase64, (char* buf, int size))       /* @35 by ordinal */
TERMB_DECLARE(int, getJPGPhotoBase64, (char* buf, int size))       /* @36 by ordinal */
TERMB_DECLARE(int, SetTransparentThreshold, (int r, int g, int b)) /* @55 by name */

/* Card text fields; results are not used */
TERMB_DECLARE(int, getSexCode, (void))                     /* @24 by ordinal; sex as a code */
TERMB_DECLARE(int, getSex, (char* buf, int size))          /* @25 */
TERMB_DECLARE(int, getBirthdate, (char* buf, int size))    /* @26 by ordinal */
TERMB_DECLARE(int, getAddress, (char* buf, int size))      /* @30 by ordinal */
TERMB_DECLARE(int, getIDNum, (char* buf, int size))        /* @31 by ordinal */
TERMB_DECLARE(int, getIssue, (char* buf, int size))        /* @32 by ordinal */
TERMB_DECLARE(int, getEffectedDate, (char* buf, int size)) /* @33 by ordinal */
TERMB_DECLARE(int, getExpiredDate, (char* buf, int size))  /* @34 by ordinal */
TERMB_DECLARE(int, getNation, (char* buf, int size))       /* @39 by ordinal */
TERMB_DECLARE(int, getName, (char* buf, int size))         /* @40 by ordinal */
TERMB_DECLARE(int, getFPDataBase64, (char* buf, int size)) /* @50 by name; card fingerprint data */
TERMB_DECLARE(int, getEnName, (char* buf, int size))       /* @51 by name */
TERMB_DECLARE(int, getCnName, (char* buf, int size))       /* @52 by name */
TERMB_DECLARE(int, getPassNum, (char* buf, int size))      /* @53 by name */
TERMB_DECLARE(int, getVisaTimes, (void))                   /* @54 by name; issue count */

/* Voice prompt */
TERMB_DECLARE(int, HIDVoice, (int voice)) /* @41 by ordinal; non-zero: played */

/* IC card, reader port first; serial numbers are written through the last argument */
TERMB_DECLARE(int, IC_SetDevNum, (int port, const char* devNum, int length)) /* @42 by ordinal */
TERMB_DECLARE(int, IC_GetDevNum, (int port, char* buf, int size))            /* @43 by ordinal */
TERMB_DECLARE(int, IC_GetDevVersion, (int port, char* buf, int size))        /* @44 by ordinal */
TERMB_DECLARE(int, IC_WriteData,
              (int port, int keyMode, int sector, int block, const char* key, const char* data,
               int dataLength, uint32_t* snr)) /* @45 by ordinal */
TERMB_DECLARE(int, IC_ReadData,
              (int port, int keyMode, int sector, int block, const char* key, char* buf, int size,
               uint32_t* snr))                                   /* @46 by ordinal */
TERMB_DECLARE(int, IC_GetICSnr, (int port, uint32_t* snr))       /* @47 by ordinal */
TERMB_DECLARE(int, IC_GetIDSnr, (int port, char* buf, int size)) /* @48 by ordinal */
TERMB_DECLARE(int, IC_ChangeSectorKey,
              (int port, int keyMode, int sector, const char* oldKey, const char* newKey)) /* @56 by name */

#ifdef __cplusplus
}
#endif

/*
 * The card service's binding table, in binding order; all 34 are required.
 * Use as: #define X(name) TERMB_FN(name) name; TERMB_SERVICE_ENTRY_POINTS(X)
 */
// clang-format off
#define TERMB_SERVICE_ENTRY_POINTS(X)                                               \
  X(InitComm) X(InitCommExt) X(CloseComm) X(Authenticate) X(Read_Content)          \
  X(GetBmpPhoto) X(GetSAMStatus) X(GetSAMID)                                        \
  X(ExportCardImageV) X(ExportCardImageH) X(ExportCardImageF) X(ExportCardImageB)  \
  X(getJPGCardBase64V) X(getJPGCardBase64H) X(getJPGCardBase64F) X(getJPGCardBase64B) \
  X(getFPDataBase64) X(IC_SetDevNum) X(IC_GetDevNum) X(IC_GetDevVersion)            \
  X(IC_WriteData) X(IC_ReadData) X(IC_GetICSnr) X(IC_GetIDSnr)                      \
  X(getName) X(getSex) X(getNation) X(getBirthdate) X(getAddress) X(getIDNum)       \
  X(getIssue) X(getEffectedDate) X(getExpiredDate) X(HIDVoice)
// clang-format on

#define TERMB_SERVICE_ENTRY_POINT_COUNT 34

/* The control's imports by ordinal: X(name, ordinal). They must match termb.def. */
// clang-format off
#define TERMB_CONTROL_ORDINALS(X)                                                   \
  X(InitComm, 1) X(InitCommExt, 2) X(CloseComm, 3) X(Authenticate, 4)               \
  X(Read_Content, 5) X(GetSAMID, 6) X(GetReaderID, 7) X(GetBmpPhoto, 8)             \
  X(GetSAMStatus, 10) X(ExportCardImageV, 13) X(ExportCardImageH, 14)               \
  X(SetOutDir, 15) X(getOutDir, 16) X(SetCardPhotoPath, 17) X(getSexCode, 24)       \
  X(getBirthdate, 26) X(getAddress, 30) X(getIDNum, 31) X(getIssue, 32)             \
  X(getEffectedDate, 33) X(getExpiredDate, 34) X(getBMPPhotoBase64, 35)             \
  X(getJPGPhotoBase64, 36) X(getJPGCardBase64V, 37) X(getJPGCardBase64H, 38)        \
  X(getNation, 39) X(getName, 40) X(HIDVoice, 41) X(IC_SetDevNum, 42)               \
  X(IC_GetDevNum, 43) X(IC_GetDevVersion, 44) X(IC_WriteData, 45)                   \
  X(IC_ReadData, 46) X(IC_GetICSnr, 47) X(IC_GetIDSnr, 48) X(DecodeBmpPhoto, 49)    \
  X(ExportCardImageF, 61) X(ExportCardImageB, 62) X(getJPGCardBase64F, 63)          \
  X(getJPGCardBase64B, 64)
// clang-format on

/* The control's imports by name. */
// clang-format off
#define TERMB_CONTROL_NAMES(X)                                                      \
  X(SetTransparentThreshold) X(IC_ChangeSectorKey) X(getFPDataBase64)               \
  X(getEnName) X(getCnName) X(getPassNum) X(getVisaTimes)
// clang-format on

#endif /* KESTROVA_SDK_TERMB_H */
