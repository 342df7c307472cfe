// Codes (the "ret" of a reply) and commands of the identity-card route
// "/Kestrova/ScanReadIdCardInfo", besides the codes every route sends
// (route_codes.h).
#pragma once

struct CardRet {
    enum : int {
        Ok = 0,
        ReaderNotOpen = 1,              // the reader could not be opened
        TimeoutNotSet = 3,              // CMD-URL 13 with TIMEOUT 0
        NoCard = 10,                    // no card on the reader (and REPEAT not 1)
        CardNotRead = 11,               // the card's content did not come within 1 s
        NoAttempt = 30,                 // the time limit passed before a first attempt
        PhotoNotDecoded = 40,           // the SDK did not decode the photo
        TimedOut = 100,                 // the read ended more than 5 s after it began
        PhotoNotConverted = 200,        // the photo could not be made JPEG base64
        SamIdNotRead = 201,             // no security module id
        VoiceOutOfRange = 215,          // VoiceType not 0 to 7
        VoicePromptFailed = 216,        // HIDVoice returned 0
        NoFingerData = -1,              // the card holds no fingerprint feature
        ModuleMissing = -100,           // termb.dll not bound
        ImageBufferUnavailable = -100,  // no memory for the card image: sent as ModuleMissing
        ImageNotExported = -106,        // that card image was not rendered by the last read
        ImageVariantUnknown = -2000,    // SUB-CMD not 0 to 3 (the value of CommonRet::MethodNotGet)
    };
};

// CMD-URL values.
struct CardCmd {
    enum : int {
        Read = 4,
        SamId = 11,
        CardImage = 12,
        SetTimeout = 13,
        FingerData = 14,
        Voice = 16,
    };
};
