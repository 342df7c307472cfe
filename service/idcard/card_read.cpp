/*
 * Drives the reader SDK through a card read. ReadCardWithTimeout repeats ReadCardOnce every 5 ms
 * until one succeeds, the time limit passes, a stop arrives or the module is missing, and then
 * converts the photo to JPEG base64. ReadCardOnce authenticates, waits up to 1 s for the content,
 * copies nine text fields, decodes the photo and flags which of the four card images exported.
 * GetCardImageBase64 serves only flagged images. The card's fingerprint text is decoded and
 * re-encoded as up to two 512-byte features.
 */
#include "card_read.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "base64.h"
#include "card_codes.h"
#include "platform.h"
#include "program_folder.h"
#include "reader_module.h"
#include "service_state.h"
#include "trace.h"

namespace {

const char kPhotoFile[] = "zp.bmp";
const char kJpegFile[] = "Temp.bmp";  // holds JPEG data despite its name
const char kPhotoSource[] = "xp.wlt";
const size_t kPathBufferSize = 260;

const char kTextPhotoPath[] = "Photo:\n%s\n";
const char kTextBrushCard[] = "\nPlease Brush IDCard.\n";
const char kTextModuleLoadError[] = "module load error: %d\n";
const char kTextTimeOut[] = "time out.\n";
const char kTextPathTooLong[] = "program folder path too long\n";

const int kDefaultReadLimitMs = 4000;
// Any read that ends without success after more than 5000 ms reports 100, whatever the last
// attempt returned. With a 10 s limit and no card, the result is 100. With the 4000 ms default,
// the last attempt's code (such as 10) is returned.
const int kTimedOutAfterMs = 5000;
const int kReadContentLimitMs = 1000;
const auto kRetryPause = std::chrono::milliseconds(5);

// Each getter is told 128 bytes but writes into a 260-byte zeroed buffer, and the last byte is
// forced to zero before the text is copied.
const size_t kSdkTextBuffer = 260;
const int kSdkTextSize = 128;
const size_t kCardImageBuffer = 1048576;
const size_t kFingerDataBuffer = 2048;

using Clock = std::chrono::steady_clock;

// steady_clock keeps the limits unaffected by changes to the wall clock.
long long ElapsedMs(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Copies a text into a record field, cut to the field's width.
template <size_t N>
void CopyField(char (&field)[N], const char* text) {
    // strncpy leaves no terminator when the text is too long, so the last byte is set to zero
    // explicitly.
    std::strncpy(field, text, N - 1);
    field[N - 1] = '\0';
}

}  // namespace

int ReadCardOnce(CardReadState& state, IdCardInfo* card) {
    if (!EnsureReaderOpen(true)) return CardRet::ReaderNotOpen;
    ReaderCalls sdk;
    if (!sdk) return CardRet::ReaderNotOpen;
    // With REPEAT=1, a failed Authenticate is ignored and the content read is tried anyway.
    if (sdk->Authenticate() != 1 && !state.repeatRead.load()) return CardRet::NoCard;

    const Clock::time_point start = Clock::now();
    // Polls every 5 ms. After 1000 ms without content, the attempt returns 11.
    while (sdk->Read_Content(1) != 1) {
        if (ElapsedMs(start) >= kReadContentLimitMs) return CardRet::CardNotRead;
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
        f.getter(buf, kSdkTextSize);
        buf[kSdkTextBuffer - 1] = '\0';
        // Cuts each text to its field width, for example at most 39 characters for Name (40
        // bytes).
        std::strncpy(f.field, buf, f.size - 1);
        f.field[f.size - 1] = '\0';
    }

    // All flags are cleared before the photo step, so a failed GetBmpPhoto leaves no image marked
    // as exported.
    for (auto& flag : state.imageExported) flag.store(0);
    if (sdk->GetBmpPhoto(kPhotoSource) != 1) return CardRet::PhotoNotDecoded;
    const TERMB_FN(ExportCardImageV) exports[kCardImageCount] = {
        sdk->ExportCardImageV, sdk->ExportCardImageH, sdk->ExportCardImageF, sdk->ExportCardImageB};
    // The order V, H, F, B must match the getters in GetCardImageBase64, where SUB-CMD 0 to 3
    // index both arrays.
    for (int i = 0; i < kCardImageCount; ++i) state.imageExported[i].store(exports[i]() == 1 ? 1 : 0);
    return CardRet::Ok;
}

int ReadCardWithTimeout(CardReadState& state, IdCardInfo* card) {
    int code = CardRet::NoAttempt;
    const ServicePlatform* platform = GetServicePlatform();
    const std::string photoPath = FileInFolder(ProgramFolder, kPhotoFile);
    const std::string jpegPath = FileInFolder(ProgramFolder, kJpegFile);
    // The SDK and the image codec get these as 260-byte paths; a longer
    // program folder is refused rather than cut to another file's name.
    if (jpegPath.size() >= kPathBufferSize || photoPath.size() >= kPathBufferSize) {
        Trace(TraceOutlet::Console, kTextPathTooLong);
        return CardRet::PhotoNotConverted;
    }
    // A path under 260 bytes always fits PhotoName's 262 bytes.
    CopyField(card->PhotoName, photoPath.c_str());
    TraceFormat(TraceOutlet::Console, kTextPhotoPath, photoPath.c_str());
    Trace(TraceOutlet::Console, kTextBrushCard);

    const Clock::time_point start = Clock::now();
    for (;;) {
        // The limit is reloaded on every pass, so a SetTimeout arriving during a read takes effect
        // immediately.
        const int32_t limit = state.timeoutMs.load();
        if (ElapsedMs(start) >= (limit > 0 ? limit : kDefaultReadLimitMs)) break;
        // A stop ends a long read early; its reply still goes out.
        if (state.stopRequested.load()) break;

        // Loading is retried on every pass. Only a load that still fails ends the loop, with -100.
        if (!ReaderModuleLoaded()) LoadReaderModule();
        if (!ReaderModuleLoaded() || platform == nullptr) {
            code = CardRet::ModuleMissing;
            TraceFormat(TraceOutlet::Console, kTextModuleLoadError, CardRet::ModuleMissing);
            break;
        }
        platform->setCurrentFolder(ProgramFolder.c_str());
        code = ReadCardOnce(state, card);
        if (code == CardRet::Ok) {
            // On success the converted text is owned by the card record, and the worker frees it
            // after the reply.
            char* photo = platform->photoToJpegBase64(jpegPath.c_str(), photoPath.c_str());
            if (photo != nullptr) {
                card->Base64Photo = photo;
                return CardRet::Ok;
            }
            code = CardRet::PhotoNotConverted;
            // A photo that cannot be converted ends the read without another attempt.
            break;
        }
        std::this_thread::sleep_for(kRetryPause);
    }
    if (ElapsedMs(start) > kTimedOutAfterMs) {
        Trace(TraceOutlet::Console, kTextTimeOut);
        return CardRet::TimedOut;
    }
    return code;
}

int ReadSamId(std::string* id) {
    if (!EnsureReaderOpen(false)) return CardRet::ReaderNotOpen;
    ReaderCalls sdk;
    if (!sdk) return CardRet::ReaderNotOpen;
    char buf[TERMB_FIXED_TEXT_SIZE] = {0};
    const int result = sdk->GetSAMID(buf);
    buf[sizeof buf - 1] = '\0';
    // An empty id counts as a failure even when the SDK reports success.
    if (result != 1 || buf[0] == '\0') return CardRet::SamIdNotRead;
    *id = buf;
    return CardRet::Ok;
}

int GetCardImageBase64(const CardReadState& state, int variant, std::string* text) {
    ReaderCalls sdk;
    if (!sdk) return CardRet::ModuleMissing;
    // The variant is range-checked before it is used as an index into the flags and the getters.
    if (variant < 0 || variant >= kCardImageCount) return CardRet::ImageVariantUnknown;
    if (state.imageExported[variant].load() != 1) return CardRet::ImageNotExported;
    const TERMB_FN(getJPGCardBase64V) getters[kCardImageCount] = {
        sdk->getJPGCardBase64V, sdk->getJPGCardBase64H, sdk->getJPGCardBase64F, sdk->getJPGCardBase64B};
    // The buffer is zero-filled, so if the getter writes nothing the result is an empty text with
    // code 0.
    std::unique_ptr<char[]> buf(new (std::nothrow) char[kCardImageBuffer]());
    if (!buf) return CardRet::ImageBufferUnavailable;
    getters[variant](buf.get(), static_cast<int>(kCardImageBuffer));
    buf[kCardImageBuffer - 1] = '\0';
    *text = buf.get();
    return CardRet::Ok;
}

int SplitCardFingerData(const char* base64, char* feature1, char* feature2) {
    feature1[0] = '\0';
    feature2[0] = '\0';
    uint8_t data[kFingerDataBuffer] = {0};
    // The text comes from a buffer of kFingerDataBuffer bytes, so it decodes
    // to fewer bytes than that.
    if (std::strlen(base64) >= kFingerDataBuffer) return CardRet::NoFingerData;
    const int n = Base64Decode(base64, data);
    // For example, 1024 decoded bytes give both features, 700 bytes give feature1 only, and 300
    // bytes give -1. Each 512-byte feature re-encodes to 684 characters, which fits
    // kFeatureTextSize.
    if (n < static_cast<int>(kFeatureBytes)) return CardRet::NoFingerData;
    Base64Encode(data, kFeatureBytes, feature1);
    if (n >= static_cast<int>(2 * kFeatureBytes)) Base64Encode(data + kFeatureBytes, kFeatureBytes, feature2);
    return CardRet::Ok;
}

int ReadCardFingerData(char* feature1, char* feature2) {
    feature1[0] = '\0';
    feature2[0] = '\0';
    ReaderCalls sdk;
    if (!sdk) return CardRet::NoFingerData;
    char text[kFingerDataBuffer] = {0};
    // The text is terminated at the buffer's end whatever the SDK wrote into it.
    sdk->getFPDataBase64(text, static_cast<int>(sizeof text));
    text[sizeof text - 1] = '\0';
    return SplitCardFingerData(text, feature1, feature2);
}
