/*
 * Serves the identity-card route. Once the route gate admits the request, the handler records its
 * connection as the reader's pending one, dispatches on CMD-URL and then clears pending and leaves
 * the gate. A read is handed to the worker thread, which writes the reply on the pending
 * connection while this thread waits. Every other command answers directly on this thread. REPEAT
 * is stored for every command, although only the read sequence uses it.
 */
#include "card_handler.h"

#include <cstdint>
#include <string>

#include "card_codes.h"
#include "card_read.h"
#include "card_reply.h"
#include "card_worker.h"
#include "query.h"
#include "reader_module.h"
#include "reply.h"
#include "route_common.h"

namespace {

void ServeRead(CardReader& reader, HttpConnection* conn) {
    // ReadOnWorker returns false only when the reader is not running, and this is answered as
    // ModuleMissing (-100). When it returns true, the worker has already written the reply.
    if (!ReadOnWorker(reader, conn)) SendErrorReply(conn, CardRet::ModuleMissing, 1, kTextReadIdCard);
}

void ServeSamId(HttpConnection* conn) {
    std::string id;
    // A failure here carries its own code (1 or 201) into the error reply, with an empty text.
    const int code = ReadSamId(&id);
    if (code != CardRet::Ok) {
        SendErrorReply(conn, code, 1, "");
        return;
    }
    SendDataReply(conn, CardRet::Ok, SamIdData(id).c_str());
}

void ServeCardImage(CardReader& reader, HttpConnection* conn, int variant) {
    std::string text;
    // Only card images that the last read flagged as exported can be fetched, so this command
    // fails with -106 until a read has run.
    const int code = GetCardImageBase64(reader.read, variant, &text);
    if (code != CardRet::Ok) {
        SendErrorReply(conn, code, 1, kTextImageFailed);
        return;
    }
    SendDataReply(conn, CardRet::Ok, CardImageData(text).c_str());
}

void ServeTimeout(CardReader& reader, HttpConnection* conn, int seconds) {
    // TIMEOUT 0 is answered with ret 3 as a data reply rather than an error reply, and the stored
    // limit stays as it was.
    if (seconds == 0) {
        SendDataReply(conn, CardRet::TimeoutNotSet, kDataTimeoutFailed);
        return;
    }
    // Wraps as 32-bit arithmetic does; unsigned, so without signed overflow.
    const uint32_t ms = static_cast<uint32_t>(seconds) * 1000u;
    // For example, TIMEOUT 10 stores 10000. TIMEOUT -1 wraps to 4294966296, which reads back as
    // -1000. The read loop treats any value of 0 or below as its 4000 ms default.
    reader.read.timeoutMs.store(static_cast<int32_t>(ms));
    SendDataReply(conn, CardRet::Ok, kDataTimeoutSet);
}

void ServeFingerData(HttpConnection* conn) {
    char feature1[kFeatureTextSize];
    char feature2[kFeatureTextSize];
    // Any failure, including an unbound module, is reported as -1.
    if (ReadCardFingerData(feature1, feature2) != CardRet::Ok) {
        SendErrorReply(conn, CardRet::NoFingerData, 1, kTextFingerFailed);
        return;
    }
    SendDataReply(conn, CardRet::Ok, FeaturesData(feature1, feature2).c_str());
}

void ServeVoice(HttpConnection* conn, int voice) {
    // The SDK wrapper tests false when the reader module is not bound. That check comes before the
    // range check, so an unbound module wins over a bad VoiceType.
    ReaderCalls sdk;
    int code = CardRet::Ok;
    if (!sdk) {
        code = CardRet::ModuleMissing;
    } else if (voice < 0 || voice > 7) {
        code = CardRet::VoiceOutOfRange;
    } else if (sdk->HIDVoice(voice) == 0) {
        code = CardRet::VoicePromptFailed;
    }
    if (code != CardRet::Ok) {
        SendErrorReply(conn, code, 1, kTextVoiceFailed);
        return;
    }
    SendDataReply(conn, CardRet::Ok, kDataVoiceSet);
}

}  // namespace

void HandleScanReadIdCardInfo(HttpConnection* conn, const HttpRequest& request) {
    CardReader& reader = TheCardReader();
    // When the gate does not admit the request, the handler returns before touching pending or the
    // gate's state.
    if (!EnterGetRoute(conn, request, reader.route)) return;
    {
        std::lock_guard<std::mutex> hold(reader.route.lock);
        // Pending is set under the route lock, because the worker reads it under that lock once a
        // read finishes and StopCardReader clears it there.
        reader.pending = conn;
    }
    const int command = QueryInt(request, "CMD-URL");
    // The flag is overwritten on every request, so a read without REPEAT=1 stops as soon as
    // Authenticate fails.
    reader.read.repeatRead.store(QueryInt(request, "REPEAT") == 1);
    switch (command) {
        case CardCmd::Read:
            ServeRead(reader, conn);
            break;
        case CardCmd::SamId:
            ServeSamId(conn);
            break;
        case CardCmd::CardImage:
            ServeCardImage(reader, conn, QueryInt(request, "SUB-CMD"));
            break;
        case CardCmd::SetTimeout:
            ServeTimeout(reader, conn, QueryInt(request, "TIMEOUT"));
            break;
        case CardCmd::FingerData:
            ServeFingerData(conn);
            break;
        case CardCmd::Voice:
            ServeVoice(conn, QueryInt(request, "VoiceType"));
            break;
        default:
            SendUrlError(conn);
            break;
    }
    {
        std::lock_guard<std::mutex> hold(reader.route.lock);
        // Pending is cleared before the gate is left, so the worker never writes to a connection
        // whose handler has returned.
        reader.pending = nullptr;
    }
    LeaveRoute(reader.route);
}
