// The card record that a read fills and the card reply prints.
#pragma once

#include <cstddef>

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

// Texts are in the system ANSI code page as the SDK gives them.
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
