// The identity-card route "/Kestrova/ScanReadIdCardInfo" and its read worker:
// a read request is handed to one worker thread, which reads the card through
// the reader binding and writes the reply on the waiting request's connection.
#pragma once

#include <cstdint>
#include <string>

#include "card_platform.h"
#include "http_types.h"

// Field widths, terminating zero included.
constexpr size_t kCardNameSize = 40;
constexpr size_t kCardSexSize = 10;
constexpr size_t kCardNationSize = 20;
constexpr size_t kCardDateSize = 50;
constexpr size_t kCardAddressSize = 200;
constexpr size_t kCardIssuerSize = 50;
constexpr size_t kCardIdNumberSize = 40;
constexpr size_t kCardPhotoNameSize = 262;
constexpr size_t kCardImageNameSize = 260;
constexpr size_t kCardNumberSize = 612;
constexpr size_t kFeatureTextSize = 2048;
// Bytes of one fingerprint feature in the card's fingerprint data.
constexpr size_t kFeatureBytes = 512;

// The card record. Texts are in the system ANSI code page as the SDK gives them.
struct IdCardInfo {
    char Name[kCardNameSize];
    char Sex[kCardSexSize];
    char Nation[kCardNationSize];
    char Birthday[kCardDateSize];
    char Address[kCardAddressSize];
    char IDIssued[kCardIssuerSize];
    char IssuedData[kCardDateSize];
    char ValidDate[kCardDateSize];
    char IDNumber[kCardIdNumberSize];
    char PhotoName[kCardPhotoNameSize];
    char* Base64Photo;  // malloc'd by the photo conversion; freed after the reply
    char ImageName[kCardImageNameSize];
    const char* Base64Image;
    char CardNumber[kCardNumberSize];
    char fp_feature1[kFeatureTextSize];
    char fp_feature2[kFeatureTextSize];
};

// The process's one card record, cleared before every read.
extern IdCardInfo CardInfo;

// Route handler (shape RouteHandler).
void HandleScanReadIdCardInfo(HttpConnection* conn, const HttpRequest& request);

// Binds the SDK, opens the reader and starts the read worker with the given
// system services. StartCardReader (Windows) passes the Win32 ones.
void StartCardReaderOn(const CardPlatform& platform);
void StartCardReader();
// Ends the worker (a read under way ends early and still gets its reply),
// releases any handler that waits for it, closes the reader and unbinds.
void StopCardReader();

// The card reply body: UTF-8 forms of the converted fields, JSON-escaped.
std::string FormatCardInfoReply(const IdCardInfo& card, AnsiDecoder decode);
// Writes the card reply on the pending read's connection.
void SendCardInfoReply(const IdCardInfo& card);

// Splits card fingerprint data (base64) into the base64 texts of its first
// two 512-byte features; `feature1` and `feature2` hold kFeatureTextSize
// bytes. 0 when at least one feature was there, else -1.
int SplitCardFingerData(const char* base64, char* feature1, char* feature2);

// One read request with its time limit; 0 or a code of the route.
int ReadCardWithTimeout();
// One read attempt into `card`; 0 or a code.
int ReadCardOnce(IdCardInfo* card);
int ReadSamId(std::string* id);
int GetCardImageBase64(int variant, std::string* text);
int ReadCardFingerData(char* feature1, char* feature2);
