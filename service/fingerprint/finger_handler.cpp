/*
 * HandleIdfp picks a side by the method's first character, and each side admits one request at a
 * time through a gate that outlives the devices. A second request on a busy side gets the busy
 * reply. An admitted request has its device number checked, then its CMD-URL query value picks the
 * command. The GET side captures, extracting a feature too for CMD-URL 2. The POST side matches
 * the two texts in the JSON body. Failures reply with the FingerRet code alone; successes send a
 * data reply built by finger_reply.
 */
#include "finger_handler.h"

#include "finger_capture.h"
#include "finger_codes.h"
#include "finger_match.h"
#include "finger_reply.h"
#include "query.h"
#include "reply.h"
#include "route_codes.h"
#include "route_common.h"

namespace {

// Each side serves one request at a time, independently of the other; a
// second one gets ret 4 at once. The gates live as long as the process, so
// a request that outlasts the devices' stop never meets a deleted lock.
RouteGate FingerGetSide;
RouteGate FingerPostSide;

void SendCode(HttpConnection* conn, int code) { SendErrorReply(conn, code, 1, ""); }

void ServeCapture(HttpConnection* conn, FingerprintDevices* devices, bool withFeature) {
    std::string rawText, jpegText, featureText;
    int32_t width = 0, height = 0;
    // Feature extraction runs only after the capture returned Ok, so the reply carries the first
    // failing code of the two steps.
    int code = CaptureFingerprint(devices, &rawText, &jpegText, &width, &height);
    if (code == FingerRet::Ok && withFeature) code = ExtractFingerFeature(devices, &featureText);
    if (code != FingerRet::Ok) {
        SendCode(conn, code);
        return;
    }
    const std::string data =
        withFeature ? CaptureWithFeatureData(featureText, rawText, jpegText) : CaptureData(rawText, jpegText);
    SendDataReply(conn, CommonRet::Ok, data.c_str());
}

void ServeGetSide(HttpConnection* conn, const HttpRequest& request) {
    if (!TryEnterRoute(FingerGetSide)) {
        SendErrorReply(conn, CommonRet::Busy, 1, kTextBusy);
        return;
    }
    if (!CheckDeviceNumber(conn, request, FingerGetSide)) return;
    {
        FingerDevicesInUse devices;
        switch (QueryInt(request, "CMD-URL")) {
            case FingerCmd::Capture:
                // get() is null before start and after stop, and it is passed on to the capture as
                // it is.
                ServeCapture(conn, devices.get(), false);
                break;
            case FingerCmd::CaptureWithFeature:
                ServeCapture(conn, devices.get(), true);
                break;
            default:
                SendUrlError(conn);
                break;
        }
    }
    LeaveRoute(FingerGetSide);
}

void ServeMatch(HttpConnection* conn, const HttpRequest& request, MatchMode mode) {
    FingerDevicesInUse devices;
    float score = 0;
    // A null holder becomes a null algorithm, which MatchFingerprint reports as AlgorithmMissing,
    // but only after the body has parsed: a bad body is answered first.
    const int code = MatchFingerprint(devices.get() != nullptr ? &devices.get()->algorithm : nullptr,
                                      request.body, mode, &score);
    if (code != FingerRet::Ok) {
        SendCode(conn, code);
        return;
    }
    // The score is scaled and truncated. For example, a library score of 0.8734 becomes 87.34 and
    // is sent as 87.
    SendDataReply(conn, CommonRet::Ok, ScoreData(ScoreForReply(score)).c_str());
}

void ServePostSide(HttpConnection* conn, const HttpRequest& request) {
    if (!TryEnterRoute(FingerPostSide)) {
        SendErrorReply(conn, CommonRet::Busy, 1, kTextBusy);
        return;
    }
    if (!CheckDeviceNumber(conn, request, FingerPostSide)) return;
    // This side needs no inner block: ServeMatch's holder has already ended before LeaveRoute.
    switch (QueryInt(request, "CMD-URL")) {
        case FingerCmd::ImageMatch:
            ServeMatch(conn, request, MatchMode::Image);
            break;
        case FingerCmd::FeatureMatch:
            ServeMatch(conn, request, MatchMode::Feature);
            break;
        default:
            SendUrlError(conn);
            break;
    }
    LeaveRoute(FingerPostSide);
}

}  // namespace

void HandleIdfp(HttpConnection* conn, const HttpRequest& request) {
    // Guards the indexing below, since an empty method has no first character.
    if (request.method.empty()) return;
    switch (request.method[0]) {
        case 'G':
            ServeGetSide(conn, request);
            break;
        case 'P':
            ServePostSide(conn, request);
            break;
        default:
            break;  // OPTIONS, HEAD, DELETE, ...: no reply
    }
}
