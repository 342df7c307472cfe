// Codes (the "ret" of a reply) and commands of the fingerprint route
// "/Kestrova/IDFP", besides the codes every route sends (route_codes.h).
#pragma once

struct FingerRet {
    enum : int {
        Ok = 0,
        NoBody = 6,               // a match request without a body (empty text)
        SensorMissing = 203,      // QVFPCap.dll not loaded
        AlgorithmMissing = 204,   // ID_Fpr.dll not loaded (extraction, match)
        AlgorithmNotReady = 205,  // FP_Begin did not return 1 (or no ID_Fpr.dll, capture)
        SensorInitFailed = 206,
        NoSensor = 207,
        SensorOpenFailed = 208,
        ExtractFailed = 210,
        BadMember = 211,    // missing or null member, not base64, too long for its buffer
        NotJson = 212,      // not JSON, top level neither object nor null, too deep, member not a text
        MatchFailed = 213,  // the library did not compare, or gave no usable score
        NoImage = 214,      // no image within 2000 ms (capture); no capture before (extraction)
    };
};

// CMD-URL values: 1 and 2 on the GET side, 3 and 4 on the POST side.
struct FingerCmd {
    enum : int {
        Capture = 1,
        CaptureWithFeature = 2,
        ImageMatch = 3,
        FeatureMatch = 4,
    };
};
