/*
 * Serves the card route: each request passes the common GET checks and then runs one command while
 * it holds the route's gate. A read command is handed to a single worker thread through two
 * auto-reset events. The handler records its connection in PendingConnection, signals
 * ReadRequestEvent and blocks on ReadDoneEvent. The worker clears CardInfo, retries reads until
 * the time limit, writes the reply on that connection and signals back. The other commands call
 * the SDK directly through ReaderCalls, and StopCardReader joins the worker before it releases a
 * waiting handler.
 */
#include "route_idcard.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "base64.h"
#include "query.h"
#include "reader_module.h"
#include "reply.h"
#include "route_common.h"
#include "service_state.h"

// Written by the read worker during a read and its reply; Base64Photo is owned here from photo
// conversion until the reply is built.
IdCardInfo CardInfo;

namespace {

// Codes of this route.
enum CardCode {
    kCodeReaderClosed = 1,
    kCodeTimeoutSet = 3,
    kCodeNoCard = 10,
    kCodeNotRead = 11,
    kCodeNoAttempt = 30,
    kCodeNoPhoto = 40,
    kCodeTimedOut = 100,
    kCodePhotoConversion = 200,
    kCodeSamId = 201,
    kCodeVoiceNumber = 215,
    kCodeVoiceFailed = 216,
    kCodeModuleMissing = -100,
    kCodeImageNotExported = -106,
    kCodeNoFingerData = -1,
    kCodeBadVariant = -2000,
};

enum CardCommand {
    kCmdRead = 4,
    kCmdSamId = 11,
    kCmdCardImage = 12,
    kCmdTimeout = 13,
    kCmdFingerData = 14,
    kCmdVoice = 16,
};

const char kTextReadIdCard[] = "Read IDCard.";
const char kTextImageFailed[] = "Get JPGCard Faild";
const char kTextFingerFailed[] = "GetFPData Faild";
const char kTextVoiceFailed[] = "Fail";
const char kDataSamId[] = "{\"samid\":\"%s\"}";
const char kDataCardImage[] = "{\"base64jpg\":\"%s\"}";
const char kDataTimeoutSet[] = "\"Set Succsefull\"";
const char kDataTimeoutFailed[] = "\"Set Faild\"";
const char kDataFeatures[] = "{\n\t\"feature1\":\"%s\",\n\t\"feature2\":\"%s\"\n}";
const char kDataVoiceSet[] = "{\"set\":\"successful\"}";

const char kCardReplyTemplate[] =
    "{\n\t\"ret\": %d,\n\t\"Certificate\":\n\t{\n"
    "\t\t\"Name\": \"%s\",\n"
    "\t\t\"Sex\": \"%s\",\n"
    "\t\t\"Nation\": \"%s\",\n"
    "\t\t\"Birthday\": \"%s\",\n"
    "\t\t\"Address\": \"%s\",\n"
    "\t\t\"IDNumber\": \"%s\",\n"
    "\t\t\"IDIssued\": \"%s\",\n"
    "\t\t\"IssuedData\": \"%s\",\n"
    "\t\t\"ValidDate\": \"%s\",\n"
    "\t\t\"Other\": \"%s\",\n"
    "\t\t\"CardNumber\": \"%s\",\n"
    "\t\t\"PhotoName\": \"%s\",\n"
    "\t\t\"Base64Photo\": \"%s\",\n"
    "\t\t\"ImageName\": \"%s\",\n"
    "\t\t\"Base64Image\": \"%s\",\n"
    "\t\t\"fp_feature1\": \"%s\",\n"
    "\t\t\"fp_feature2\": \"%s\"\n"
    "\t}\n}";

const char kPhotoFile[] = "zp.bmp";
const char kJpegFile[] = "Temp.bmp";  // holds JPEG data despite its name
const char kPhotoSource[] = "xp.wlt";
const size_t kPathBufferSize = 260;

const char kTextPhotoPath[] = "Photo:\n%s\n";
const char kTextBrushCard[] = "\nPlease Brush IDCard.\n";
const char kTextModuleLoadError[] = "module load error: %d\n";
const char kTextTimeOut[] = "time out.\n";
const char kTextPathTooLong[] = "program folder path too long\n";

// The first value is the read limit used when no positive TIMEOUT was set. The second is the
// elapsed time after which a finished read reports 100 instead of its own code.
const int kDefaultReadLimitMs = 4000;
const int kTimedOutAfterMs = 5000;
const int kReadContentLimitMs = 1000;
const auto kRetryPause = std::chrono::milliseconds(5);
const auto kWorkerPoll = std::chrono::milliseconds(50);

const size_t kSdkTextBuffer = 260;
const int kSdkTextSize = 128;
const size_t kCardImageBuffer = 1048576;
const size_t kFingerDataBuffer = 2048;

enum CardImageVariant { kImageV, kImageH, kImageF, kImageB, kImageCount };

// Automatically reset, unsignalled at creation, like a Win32 auto-reset event.
class AutoResetEvent {
  public:
    // A Set with no waiter stays signalled until the next Wait or WaitFor consumes it; notify_one
    // wakes at most one waiter.
    void Set() {
        std::lock_guard<std::mutex> hold(lock_);
        signalled_ = true;
        changed_.notify_one();
    }
    void Reset() {
        std::lock_guard<std::mutex> hold(lock_);
        signalled_ = false;
    }
    void Wait() {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return signalled_; });
        signalled_ = false;
    }
    // Returns false on timeout and leaves the flag as it was; returns true after consuming the
    // signal.
    bool WaitFor(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> hold(lock_);
        if (!changed_.wait_for(hold, limit, [this] { return signalled_; })) return false;
        signalled_ = false;
        return true;
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool signalled_ = false;
};

// Route state. The events live as long as the process, so a handler that a
// stop releases never waits on a destroyed object.
RouteGate CardRoute;                          // CardRouteLock + CardRouteBusy
// Holds the connection of the request that currently holds the gate, and the worker writes the
// read reply on it. It is null between requests.
HttpConnection* PendingConnection = nullptr;  // guarded by CardRoute.lock
// StartCardReaderOn sets this and StopCardReader clears it first; while it is false, ServeRead
// answers -100 instead of waiting.
bool CardReaderRunning = false;               // guarded by CardRoute.lock
AutoResetEvent ReadRequestEvent;
AutoResetEvent ReadDoneEvent;
std::thread CardReadThread;
std::atomic<bool> CardReadStopRequested{false};
std::atomic<bool> RepeatRead{false};
// Holds the per-read limit in milliseconds from the TIMEOUT command. Any value of zero or below,
// -1 included, means the 4000 ms default.
std::atomic<int32_t> ReadTimeoutMs{-1};
// Holds one flag per image variant. ReadCardOnce sets the flags and GetCardImageBase64 checks
// them.
std::atomic<int> CardImageExported[kImageCount];

using Clock = std::chrono::steady_clock;

long long ElapsedMs(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

void Console(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into 512 bytes, so longer traces are cut. It does nothing when no platform or console
// writer is set.
void Console(const char* format, ...) {
    const CardPlatform* platform = GetCardPlatform();
    if (platform == nullptr || platform->consoleOutput == nullptr) return;
    va_list args;
    va_start(args, format);
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    platform->consoleOutput(text);
}

// Copies an SDK text into a record field, cut to the field's width.
template <size_t N>
void CopyField(char (&field)[N], const char* text) {
    // strncpy writes no terminator when the text fills N-1 bytes, hence the explicit zero. A
    // 45-byte name in the 40-byte Name field keeps 39 bytes.
    std::strncpy(field, text, N - 1);
    field[N - 1] = '\0';
}

void ClearCardInfo() {
    // The photo buffer is freed before the record is zeroed, because value-initialising the record
    // drops the pointer. Since free of null does nothing, clearing twice is harmless.
    std::free(CardInfo.Base64Photo);
    CardInfo = IdCardInfo{};
}

// The program folder without its trailing backslash, then "\" and the file.
std::string ProgramFile(const char* file) {
    std::string folder = ProgramFolder;
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    return folder + "\\" + file;
}

std::string Utf8Field(AnsiDecoder decode, const char* text) {
    // Without a decoder, the converted fields come out empty rather than as raw ANSI bytes.
    return decode != nullptr ? AnsiToUtf8String(decode, text) : std::string();
}

// Reads the pointer under the route lock without clearing it; the handler clears it when its
// command ends.
HttpConnection* TakePendingConnection() {
    std::lock_guard<std::mutex> hold(CardRoute.lock);
    return PendingConnection;
}

void CardReadWorker() {
    while (!CardReadStopRequested.load()) {
        // The 50 ms poll lets the worker see a stop even when no read request arrives.
        if (!ReadRequestEvent.WaitFor(kWorkerPoll)) continue;
        // A stop that woke the worker ends it here without reading; StopCardReader then releases
        // any handler that is waiting.
        if (CardReadStopRequested.load()) break;  // no read, no reply

        // Zeroes the record and frees any photo left by an earlier read, so no field of a previous
        // card reaches this reply.
        ClearCardInfo();
        const int code = ReadCardWithTimeout();
        HttpConnection* conn = TakePendingConnection();
        if (code != 0) {
            if (conn != nullptr) SendErrorReply(conn, code, 1, kTextReadIdCard);
        } else {
            // Fingerprint data is read after the card content. If that read fails, both features
            // stay empty and the card reply is still sent.
            ReadCardFingerData(CardInfo.fp_feature1, CardInfo.fp_feature2);
            SendCardInfoReply(CardInfo);
            // The photo is freed once the reply text is built. The pointer is set to null so the
            // next ClearCardInfo does not free it again.
            std::free(CardInfo.Base64Photo);
            CardInfo.Base64Photo = nullptr;
        }
        // Signalled after every read attempt, whether it succeeded or failed, to release
        // ServeRead.
        ReadDoneEvent.Set();
    }
}

void ServeRead(HttpConnection* conn) {
    bool running;
    {
        std::lock_guard<std::mutex> hold(CardRoute.lock);
        // Checked under the lock so a stop in progress is seen; after a stop, a read gets -100 at
        // once.
        running = CardReaderRunning;
    }
    if (!running) {
        SendErrorReply(conn, kCodeModuleMissing, 1, kTextReadIdCard);
        return;
    }
    ReadRequestEvent.Set();
    // StopCardReader signals this event after joining the worker, so the wait also ends when the
    // worker exits without sending a reply.
    ReadDoneEvent.Wait();  // the worker has written the reply (or the reader stopped)
}

void ServeSamId(HttpConnection* conn) {
    std::string id;
    const int code = ReadSamId(&id);
    if (code != 0) {
        // Error replies here carry an empty text and the code from ReadSamId, which is 1 or 201.
        SendErrorReply(conn, code, 1, "");
        return;
    }
    SendDataReply(conn, kRetOk, FormatText(kDataSamId, JsonEscape(id).c_str()).c_str());
}

void ServeCardImage(HttpConnection* conn, int variant) {
    std::string text;
    const int code = GetCardImageBase64(variant, &text);
    if (code != 0) {
        SendErrorReply(conn, code, 1, kTextImageFailed);
        return;
    }
    // The image text is escaped and quoted, so the data value is a single JSON object.
    SendDataReply(conn, kRetOk, FormatText(kDataCardImage, JsonEscape(text).c_str()).c_str());
}

void ServeTimeout(HttpConnection* conn, int seconds) {
    // A TIMEOUT of zero is answered with ret 3 and Set Faild, and the earlier limit is kept.
    if (seconds == 0) {
        SendDataReply(conn, kCodeTimeoutSet, kDataTimeoutFailed);
        return;
    }
    // Wraps as 32-bit arithmetic does; unsigned, so without signed overflow.
    const uint32_t ms = static_cast<uint32_t>(seconds) * 1000u;
    ReadTimeoutMs.store(static_cast<int32_t>(ms));
    SendDataReply(conn, kRetOk, kDataTimeoutSet);
}

void ServeFingerData(HttpConnection* conn) {
    char feature1[kFeatureTextSize];
    char feature2[kFeatureTextSize];
    if (ReadCardFingerData(feature1, feature2) != 0) {
        SendErrorReply(conn, kCodeNoFingerData, 1, kTextFingerFailed);
        return;
    }
    // The features are base64 text, so they are inserted into the data object without escaping.
    SendDataReply(conn, kRetOk, FormatText(kDataFeatures, feature1, feature2).c_str());
}

void ServeVoice(HttpConnection* conn, int voice) {
    ReaderCalls sdk;
    int code = 0;
    if (!sdk) {
        code = kCodeModuleMissing;
    } else if (voice < 0 || voice > 7) {
        code = kCodeVoiceNumber;
    } else if (sdk->HIDVoice(voice) == 0) {
        code = kCodeVoiceFailed;
    }
    if (code != 0) {
        SendErrorReply(conn, code, 1, kTextVoiceFailed);
        return;
    }
    SendDataReply(conn, kRetOk, kDataVoiceSet);
}

}  // namespace

void HandleScanReadIdCardInfo(HttpConnection* conn, const HttpRequest& request) {
    // On false the request has already been answered, or dropped because its method was empty, and
    // the gate is not held.
    if (!EnterGetRoute(conn, request, CardRoute)) return;
    {
        std::lock_guard<std::mutex> hold(CardRoute.lock);
        // Set before the command runs, so the read worker, which reads it under the same lock,
        // writes its reply on this connection.
        PendingConnection = conn;
    }
    const int command = QueryInt(request, "CMD-URL");
    // Stored for every request, not only for reads; ReadCardOnce uses it to continue after a
    // failed authentication.
    RepeatRead.store(QueryInt(request, "REPEAT") == 1);
    switch (command) {
        case kCmdRead:
            ServeRead(conn);
            break;
        case kCmdSamId:
            ServeSamId(conn);
            break;
        case kCmdCardImage:
            ServeCardImage(conn, QueryInt(request, "SUB-CMD"));
            break;
        case kCmdTimeout:
            ServeTimeout(conn, QueryInt(request, "TIMEOUT"));
            break;
        case kCmdFingerData:
            ServeFingerData(conn);
            break;
        case kCmdVoice:
            ServeVoice(conn, QueryInt(request, "VoiceType"));
            break;
        default:
            SendUrlError(conn);
            break;
    }
    {
        // Cleared before the gate is released, so the next holder never sees this request's
        // connection.
        std::lock_guard<std::mutex> hold(CardRoute.lock);
        PendingConnection = nullptr;
    }
    LeaveRoute(CardRoute);
}

int ReadCardOnce(IdCardInfo* card) {
    // Passes true to mark this as a read attempt; if the reader is still not open afterwards, the
    // attempt returns 1.
    if (!EnsureReaderOpen(true)) return kCodeReaderClosed;
    ReaderCalls sdk;
    if (!sdk) return kCodeReaderClosed;
    // A failed authentication ends the attempt with 10 unless REPEAT=1 was given; in that case the
    // content read is tried anyway.
    if (sdk->Authenticate() != 1 && !RepeatRead.load()) return kCodeNoCard;

    const Clock::time_point start = Clock::now();
    // The content read is retried every 5 ms; after 1000 ms without success the attempt returns
    // 11.
    while (sdk->Read_Content(1) != 1) {
        if (ElapsedMs(start) >= kReadContentLimitMs) return kCodeNotRead;
        std::this_thread::sleep_for(kRetryPause);
    }

    struct TextField {
        TERMB_FN(getName) getter;
        char* field;
        size_t size;
    };
    const TextField fields[] = {
        {sdk->getName, card->Name, sizeof card->Name},
        {sdk->getSex, card->Sex, sizeof card->Sex},
        {sdk->getNation, card->Nation, sizeof card->Nation},
        {sdk->getBirthdate, card->Birthday, sizeof card->Birthday},
        {sdk->getAddress, card->Address, sizeof card->Address},
        {sdk->getIDNum, card->IDNumber, sizeof card->IDNumber},
        {sdk->getIssue, card->IDIssued, sizeof card->IDIssued},
        {sdk->getEffectedDate, card->IssuedData, sizeof card->IssuedData},
        {sdk->getExpiredDate, card->ValidDate, sizeof card->ValidDate},
    };
    for (const TextField& f : fields) {
        char buf[kSdkTextBuffer] = {0};
        // Each getter is given 128 as the size of a zeroed 260-byte buffer. The last byte is
        // forced to zero so an unterminated SDK text stops inside the buffer, and the copy then
        // cuts the text to the field width.
        f.getter(buf, kSdkTextSize);
        buf[kSdkTextBuffer - 1] = '\0';
        std::strncpy(f.field, buf, f.size - 1);
        f.field[f.size - 1] = '\0';
    }

    // The flags are cleared before the photo step, so for a card without a photo every image
    // variant is reported as not exported (-106).
    for (auto& flag : CardImageExported) flag.store(0);
    if (sdk->GetBmpPhoto(kPhotoSource) != 1) return kCodeNoPhoto;
    const TERMB_FN(ExportCardImageV) exports[kImageCount] = {sdk->ExportCardImageV, sdk->ExportCardImageH,
                                                             sdk->ExportCardImageF, sdk->ExportCardImageB};
    // A variant's flag is 1 only when its export returned 1; a failed export does not fail the
    // read.
    for (int i = 0; i < kImageCount; ++i) CardImageExported[i].store(exports[i]() == 1 ? 1 : 0);
    return 0;
}

int ReadCardWithTimeout() {
    int code = kCodeNoAttempt;
    const CardPlatform* platform = GetCardPlatform();
    const std::string photoPath = ProgramFile(kPhotoFile);
    const std::string jpegPath = ProgramFile(kJpegFile);
    // The SDK and the image codec get these as 260-byte paths; a longer
    // program folder is refused rather than cut to another file's name.
    if (jpegPath.size() >= kPathBufferSize || photoPath.size() >= kPathBufferSize) {
        Console("%s", kTextPathTooLong);
        return kCodePhotoConversion;
    }
    // The full photo path fits, because PhotoName holds 262 bytes and the path is shorter than
    // 260.
    CopyField(CardInfo.PhotoName, photoPath.c_str());
    Console(kTextPhotoPath, photoPath.c_str());
    Console("%s", kTextBrushCard);

    const Clock::time_point start = Clock::now();
    for (;;) {
        const int32_t limit = ReadTimeoutMs.load();
        // The limit is reloaded on every pass, so a TIMEOUT set while a read is running takes
        // effect at once.
        if (ElapsedMs(start) >= (limit > 0 ? limit : kDefaultReadLimitMs)) break;
        // A stop ends a long read early; its reply still goes out.
        if (CardReadStopRequested.load()) break;

        // An unbound module is bound here. If binding fails, the loop ends at once with -100
        // instead of retrying.
        if (!ReaderModuleLoaded()) LoadReaderModule();
        if (!ReaderModuleLoaded() || platform == nullptr) {
            code = kCodeModuleMissing;
            Console(kTextModuleLoadError, kCodeModuleMissing);
            break;
        }
        // kPhotoSource is a bare file name, so where the SDK writes it depends on the current
        // folder set here.
        platform->setCurrentFolder(ProgramFolder.c_str());
        code = ReadCardOnce(&CardInfo);
        if (code == 0) {
            // The codec allocates the photo text with malloc, and from here CardInfo owns it. A
            // null result ends the request with 200 and no retry.
            char* photo = platform->photoToJpegBase64(jpegPath.c_str(), photoPath.c_str());
            if (photo != nullptr) {
                CardInfo.Base64Photo = photo;
                return 0;
            }
            code = kCodePhotoConversion;
            break;
        }
        // Any non-zero attempt code is retried after 5 ms until the limit; the request reports the
        // code of the last attempt.
        std::this_thread::sleep_for(kRetryPause);
    }
    // Applies to every way out of the loop. With a 10 s TIMEOUT and no card presented, the read
    // ends after about 10000 ms and returns 100. Under the default 4000 ms limit the loop usually
    // ends before 5000 ms, so the last code, such as 10, is returned. A stop before any attempt
    // leaves 30.
    if (ElapsedMs(start) > kTimedOutAfterMs) {
        Console("%s", kTextTimeOut);
        return kCodeTimedOut;
    }
    return code;
}

int ReadSamId(std::string* id) {
    if (!EnsureReaderOpen(false)) return kCodeReaderClosed;
    ReaderCalls sdk;
    if (!sdk) return kCodeReaderClosed;
    char buf[TERMB_FIXED_TEXT_SIZE] = {0};
    const int result = sdk->GetSAMID(buf);
    buf[sizeof buf - 1] = '\0';
    // An empty ID counts as failure, code 201, even when GetSAMID returned 1.
    if (result != 1 || buf[0] == '\0') return kCodeSamId;
    *id = buf;
    return 0;
}

int GetCardImageBase64(int variant, std::string* text) {
    ReaderCalls sdk;
    if (!sdk) return kCodeModuleMissing;
    // Variants 0 to 3 stand for V, H, F and B, in the same order as the exports in ReadCardOnce.
    if (variant < 0 || variant >= kImageCount) return kCodeBadVariant;
    if (CardImageExported[variant].load() != 1) return kCodeImageNotExported;
    const TERMB_FN(getJPGCardBase64V) getters[kImageCount] = {sdk->getJPGCardBase64V, sdk->getJPGCardBase64H,
                                                              sdk->getJPGCardBase64F, sdk->getJPGCardBase64B};
    // The 1 MiB buffer is zeroed and allocated without throwing; an allocation failure is reported
    // as -100, the same code as a missing module.
    std::unique_ptr<char[]> buf(new (std::nothrow) char[kCardImageBuffer]());
    if (!buf) return kCodeModuleMissing;
    // The getter's return value is not used; whatever text it left in the buffer, empty if nothing
    // was written, is returned with code 0.
    getters[variant](buf.get(), static_cast<int>(kCardImageBuffer));
    buf[kCardImageBuffer - 1] = '\0';
    *text = buf.get();
    return 0;
}

int SplitCardFingerData(const char* base64, char* feature1, char* feature2) {
    feature1[0] = '\0';
    feature2[0] = '\0';
    uint8_t data[kFingerDataBuffer] = {0};
    // The text comes from a buffer of kFingerDataBuffer bytes, so it decodes
    // to fewer bytes than that.
    if (std::strlen(base64) >= kFingerDataBuffer) return kCodeNoFingerData;
    const int n = Base64Decode(base64, data);
    // Example: 700 decoded bytes give feature1 from bytes 0 to 511 and leave feature2 empty. 1024
    // or more bytes give both features. Fewer than 512 bytes give -1 with both empty.
    if (n < static_cast<int>(kFeatureBytes)) return kCodeNoFingerData;
    // 512 bytes encode to 684 base64 characters, which fit in the 2048-byte feature texts.
    Base64Encode(data, kFeatureBytes, feature1);
    if (n >= static_cast<int>(2 * kFeatureBytes)) Base64Encode(data + kFeatureBytes, kFeatureBytes, feature2);
    return 0;
}

int ReadCardFingerData(char* feature1, char* feature2) {
    feature1[0] = '\0';
    feature2[0] = '\0';
    ReaderCalls sdk;
    if (!sdk) return kCodeNoFingerData;
    char text[kFingerDataBuffer] = {0};
    // The forced terminator cuts the text to at most 2047 bytes, which keeps it under the length
    // limit of SplitCardFingerData.
    sdk->getFPDataBase64(text, static_cast<int>(sizeof text));
    text[sizeof text - 1] = '\0';
    return SplitCardFingerData(text, feature1, feature2);
}

std::string FormatCardInfoReply(const IdCardInfo& card, AnsiDecoder decode) {
    // Texts from outside the service are escaped, so any card text gives
    // valid JSON; ordinary texts come out unchanged.
    auto converted = [decode](const char* text) { return JsonEscape(Utf8Field(decode, text)); };
    auto stored = [](const char* text) { return JsonEscape(text != nullptr ? text : ""); };
    // ret is always 0 and Other is always empty. Name, Sex, Nation, Address, IDIssued and
    // ValidDate go through the decoder, and the other fields are quoted as stored.
    return FormatText(
        kCardReplyTemplate, 0, converted(card.Name).c_str(), converted(card.Sex).c_str(),
        converted(card.Nation).c_str(), stored(card.Birthday).c_str(), converted(card.Address).c_str(),
        stored(card.IDNumber).c_str(), converted(card.IDIssued).c_str(), stored(card.IssuedData).c_str(),
        converted(card.ValidDate).c_str(), "", stored(card.CardNumber).c_str(),
        stored(card.PhotoName).c_str(), stored(card.Base64Photo).c_str(), stored(card.ImageName).c_str(),
        stored(card.Base64Image).c_str(), stored(card.fp_feature1).c_str(), stored(card.fp_feature2).c_str());
}

void SendCardInfoReply(const IdCardInfo& card) {
    HttpConnection* conn = TakePendingConnection();
    // With no pending connection the reply is dropped; the worker still frees the photo
    // afterwards.
    if (conn == nullptr) return;
    const CardPlatform* platform = GetCardPlatform();
    SendReplyBody(conn, FormatCardInfoReply(card, platform != nullptr ? platform->ansiToUtf16 : nullptr));
}

void StartCardReaderOn(const CardPlatform& platform) {
    // The platform is set before anything else, because Console and ReadCardWithTimeout read it.
    SetCardPlatform(&platform);
    // Binding or opening may fail here; reads then bind and open again on their own.
    LoadReaderModule();
    OpenReader();
    // The events are reset so a signal left from an earlier run cannot start a read or release a
    // handler early.
    ReadRequestEvent.Reset();
    ReadDoneEvent.Reset();
    // Cleared before the thread starts; otherwise the worker would leave its loop at once.
    CardReadStopRequested.store(false);
    {
        std::lock_guard<std::mutex> hold(CardRoute.lock);
        CardReaderRunning = true;
    }
    CardReadThread = std::thread(CardReadWorker);
    ClearCardInfo();
}

void StopCardReader() {
    {
        std::lock_guard<std::mutex> hold(CardRoute.lock);
        // Cleared first, so a read that arrives during the stop gets -100 instead of waiting for a
        // worker that is being joined.
        CardReaderRunning = false;
    }
    CardReadStopRequested.store(true);
    // Wakes the worker from its 50 ms wait at once instead of at the next poll.
    ReadRequestEvent.Set();
    // The worker is joined before the waiting handler is released: a read
    // under way ends at once and writes its reply while the handler (and so
    // its connection) still exists.
    if (CardReadThread.joinable()) CardReadThread.join();
    ReadDoneEvent.Set();
    // Closing and unbinding happen after the worker has ended; UnloadReaderModule still waits for
    // any other holder of ReaderCalls.
    CloseReader();
    UnloadReaderModule();
    std::lock_guard<std::mutex> hold(CardRoute.lock);
    PendingConnection = nullptr;
}
