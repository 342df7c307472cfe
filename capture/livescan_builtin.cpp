// Built-in behaviour of the 20 exports: initialisation and close with the
// option files, the channel functions, the device description and the texts
// of the result codes.
#include "livescan_builtin.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "camera.h"
#include "capture_platform.h"
#include "channel.h"
#include "pipeline.h"
#include "usb_sensor.h"

namespace {

constexpr int kDiscoveryTries = 5;
constexpr int kVersion = 100;
constexpr int kDefaultImageOptions = 2;
constexpr int kDefaultExposure = 80;

constexpr char kRegistrationNumber[] = "483120557";
constexpr char kProductDescription[] = "fingerprint reader of the resident ID card";

struct ResultText {
    int code;
    const char16_t* text;
};
constexpr ResultText kResultTexts[] = {
    {1, u"操作成功"},      {-1, u"参数错误"},   {-2, u"内存分配失败，没有分配到足够的内存"},
    {-3, u"功能未实现"},   {-4, u"设备不存在"}, {-5, u"设备未初始化"},
    {-6, u"非法的错误号"}, {-9, u"其它错误"},
};
constexpr const char16_t* kBadErrorNumberText = u"非法的错误号";

struct ProductModel {
    uint16_t productId;
    uint8_t code;
    const char* model;
};
constexpr ProductModel kProductModels[] = {
    {0x0824, 0x17, "Velmar KP71"},   {0x0911, 0x17, "Velmar KP71"},   {0x0912, 0x16, "Velmar KP61"},
    {0x0A00, 0x16, "Velmar KP61"},   {0x0828, 0x28, "Halvorix KP30"}, {0x0913, 0x28, "Halvorix KP30"},
    {0x0827, 0x27, "Halvorix KP20"}, {0x0914, 0x27, "Halvorix KP20"},
};

bool Initialised() { return ChannelCount.load() != -1; }

bool ValidChannel(int channel) { return channel >= 0 && channel < ChannelCount.load(); }

// One discovery try: the USB sensors first, the cameras when there is none.
int Discover() {
    int found = EnumerateUsbSensors();
    if (found > 0) {
        DeviceKind = UsbSensor;
        return found;
    }
    found = EnumerateCameras();
    if (found > 0) DeviceKind = CameraSensor;
    return found;
}

// Steps 1 to 4 of the initialisation: 1, or -4 when five tries find nothing.
int InitDiscovery() {
    CreateIdleEvents();
    for (int attempt = 0; attempt < kDiscoveryTries; ++attempt) {
        const int found = Discover();
        if (found > 0) {
            ChannelCount = found > kMaxChannels ? kMaxChannels : found;
            return 1;
        }
        CaptureSleep(CaptureTiming().discoveryPauseMs);
    }
    ChannelCount = -1;
    return LIVESCAN_NO_DEVICE;
}

// One integer as "%d" reads it (leading white space, optional sign, digits);
// the default when the file is missing or starts with no number. Values
// beyond 32 bits are clamped rather than overflowing.
int32_t ReadOptionFile(const char* path, int32_t fallback) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return fallback;
    char text[64] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    size_t i = 0;
    while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= n || !std::isdigit(static_cast<unsigned char>(text[i]))) return fallback;
    int64_t value = 0;
    for (; i < n && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<int32_t>(value);
}

void ReadOptionFiles() {
    const CaptureOptionFiles& files = CaptureOptionFilePaths();
    ImageOptions = ReadOptionFile(files.imageOptions, kDefaultImageOptions);
    ExposureSetting = ReadOptionFile(files.exposure, kDefaultExposure);
}

// Writes `text` as UTF-16LE with its terminator into `out` of `capacity`
// bytes, cut to fit.
void PutUtf16(char* out, size_t capacity, const char16_t* text, size_t length) {
    if (capacity < 2) return;
    const size_t room = capacity / 2 - 1;
    if (length > room) length = room;
    for (size_t i = 0; i < length; ++i) {
        out[2 * i] = static_cast<char>(text[i] & 0xFF);
        out[2 * i + 1] = static_cast<char>(text[i] >> 8);
    }
    out[2 * length] = 0;
    out[2 * length + 1] = 0;
}

size_t Utf16Length(const char16_t* text) {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

size_t AppendAscii(char16_t* out, size_t at, size_t capacity, const char* text) {
    for (; *text && at < capacity; ++text) out[at++] = static_cast<unsigned char>(*text);
    return at;
}

size_t AppendAnsi(char16_t* out, size_t at, size_t capacity, const char* text, size_t length) {
    const CapturePlatform* platform = GetCapturePlatform();
    if (platform && platform->ansiToUtf16)
        return at + platform->ansiToUtf16(text, length, out + at, capacity - at);
    for (size_t i = 0; i < length && at < capacity; ++i) out[at++] = static_cast<unsigned char>(text[i]);
    return at;
}

}  // namespace

const char16_t* ResultCodeText(int code) {
    for (const ResultText& entry : kResultTexts) {
        if (entry.code == code) return entry.text;
    }
    return nullptr;
}

int InitWithoutCalibration() {
    if (Initialised()) return 1;
    const int r = InitDiscovery();
    if (r != 1) return r;
    for (int channel = 0; channel < ChannelCount.load(); ++channel) GetOrCreateChannel(channel, false);
    return 1;
}

int Builtin_LIVESCAN_Init() {
    if (Initialised()) return 1;
    const int r = InitDiscovery();
    if (r != 1) return r;
    ReadOptionFiles();
    // A channel that fails here is opened and calibrated again by its first capture.
    for (int channel = 0; channel < ChannelCount.load(); ++channel) GetOrCreateChannel(channel, true);
    return 1;
}

int Builtin_LIVESCAN_Close() {
    const int32_t count = ChannelCount.load();
    if (count == -1) return LIVESCAN_NOT_INITIALISED;
    for (int channel = 0; channel < count && channel < kMaxChannels; ++channel) CloseChannel(channel);
    if (DeviceKind.load() != UsbSensor) ReleaseCameraList();
    ChannelCount = -1;
    CloseIdleEvents();
    return 1;
}

int Builtin_LIVESCAN_GetChannelCount() {
    return Initialised() ? ChannelCount.load() : LIVESCAN_NOT_INITIALISED;
}

int Builtin_LIVESCAN_SetBright(int nChannel, int nBright) {
    ChannelRef record;
    const int r = GetOrCreateChannel(nChannel, false, &record);
    if (r != 1) return r;
    CaptureLockGuard hold(&record->lock);
    SetChannelBrightness(record.get(), nBright);
    return 1;
}

int Builtin_LIVESCAN_SetContrast(int nChannel, int nContrast) {
    ChannelRef record;
    const int r = GetOrCreateChannel(nChannel, false, &record);
    if (r != 1) return r;
    CaptureLockGuard hold(&record->lock);
    SetChannelContrast(record.get(), nContrast);
    return 1;
}

int Builtin_LIVESCAN_GetBright(int nChannel, int* pnBright) {
    ChannelRef record;
    const int r = GetOrCreateChannel(nChannel, false, &record);
    if (r != 1) return r;
    if (!pnBright) return LIVESCAN_BAD_ARGUMENT;
    CaptureLockGuard hold(&record->lock);
    *pnBright = record->brightness;
    return 1;
}

int Builtin_LIVESCAN_GetContrast(int nChannel, int* pnContrast) {
    ChannelRef record;
    const int r = GetOrCreateChannel(nChannel, false, &record);
    if (r != 1) return r;
    if (!pnContrast) return LIVESCAN_BAD_ARGUMENT;
    CaptureLockGuard hold(&record->lock);
    *pnContrast = record->contrast;
    return 1;
}

int Builtin_LIVESCAN_GetMaxImageSize(int nChannel, int* pnWidth, int* pnHeight) {
    if (!Initialised()) return LIVESCAN_NOT_INITIALISED;
    if (!ValidChannel(nChannel)) return LIVESCAN_OTHER_ERROR;
    if (!pnWidth || !pnHeight) return LIVESCAN_BAD_ARGUMENT;
    *pnWidth = kImageWidth;
    *pnHeight = kImageHeight;
    return 1;
}

int Builtin_LIVESCAN_GetCaptWindow(int nChannel, int* pnOriginX, int* pnOriginY, int* pnWidth,
                                   int* pnHeight) {
    if (!Initialised()) return LIVESCAN_NOT_INITIALISED;
    if (!ValidChannel(nChannel)) return LIVESCAN_OTHER_ERROR;
    if (!pnOriginX || !pnOriginY || !pnWidth || !pnHeight) return LIVESCAN_BAD_ARGUMENT;
    *pnOriginX = 0;
    *pnOriginY = 0;
    *pnWidth = kImageWidth;
    *pnHeight = kImageHeight;
    return 1;
}

int Builtin_LIVESCAN_SetCaptWindow(int nChannel, int, int, int, int) {
    if (!Initialised()) return LIVESCAN_NOT_INITIALISED;
    if (!ValidChannel(nChannel)) return LIVESCAN_OTHER_ERROR;
    return LIVESCAN_NOT_IMPLEMENTED;  // the window is fixed
}

int Builtin_LIVESCAN_Setup() { return Initialised() ? LIVESCAN_NOT_IMPLEMENTED : LIVESCAN_NOT_INITIALISED; }

int Builtin_LIVESCAN_IsSupportSetup() { return Initialised() ? 0 : LIVESCAN_NOT_INITIALISED; }

int Builtin_LIVESCAN_BeginCapture(int) { return 1; }

int Builtin_LIVESCAN_GetFPRawData(int nChannel, unsigned char* pRawData) {
    return CaptureWithRetry(nChannel, pRawData, nullptr);
}

int Builtin_LIVESCAN_GetFPBmpData(int nChannel, unsigned char* pBmpData) {
    return CaptureWithRetry(nChannel, nullptr, pBmpData);
}

int Builtin_LIVESCAN_EndCapture(int nChannel) {
    if (!Initialised()) return LIVESCAN_NOT_INITIALISED;
    return ValidChannel(nChannel) ? 1 : LIVESCAN_OTHER_ERROR;
}

int Builtin_LIVESCAN_GetVersion() { return kVersion; }

int Builtin_LIVESCAN_GetDesc(char* pszDesc) {
    if (!pszDesc) return LIVESCAN_BAD_ARGUMENT;
    bool selfInitialised = false;
    if (ChannelCount.load() <= 0) {
        const int r = InitWithoutCalibration();
        if (r != 1) return r;
        selfInitialised = true;
    }
    int result = 1;
    {
        ChannelRef record;
        const int opened = GetOrCreateChannel(0, false, &record);
        if (opened != 1) {
            result = opened;
        } else if (ReadSensorSerial(record.get()) < 0) {
            result = LIVESCAN_OTHER_ERROR;
        } else {
            char16_t text[LIVESCAN_DESC_BYTES / 2] = {};
            const size_t capacity = sizeof text / sizeof text[0] - 1;
            size_t n = 0;
            for (const ProductModel& model : kProductModels) {
                if (model.productId != record->productId) continue;
                const size_t serialLength = strnlen(record->serialNumber, 11);
                pszDesc[0] = static_cast<char>(model.code);
                n = AppendAscii(text, n, capacity, kRegistrationNumber);
                n = AppendAnsi(text, n, capacity, record->serialNumber, serialLength);
                n = AppendAscii(text, n, capacity, ",");
                n = AppendAscii(text, n, capacity, kProductDescription);
                n = AppendAscii(text, n, capacity, ",");
                n = AppendAscii(text, n, capacity, model.model);
                break;
            }
            PutUtf16(pszDesc + 1, LIVESCAN_DESC_BYTES - 1, text, n);
        }
    }
    if (selfInitialised) Builtin_LIVESCAN_Close();
    return result;
}

int Builtin_LIVESCAN_GetErrorInfo(int nErrorNo, char* pszErrorInfo) {
    if (!pszErrorInfo) return LIVESCAN_BAD_ARGUMENT;
    const char16_t* text = ResultCodeText(nErrorNo);
    const int result = text ? 1 : LIVESCAN_BAD_ERROR_NUMBER;
    if (!text) text = kBadErrorNumberText;
    PutUtf16(pszErrorInfo, LIVESCAN_ERROR_BYTES, text, Utf16Length(text));
    return result;
}

int Builtin_LIVESCAN_SetBufferEmpty(unsigned char* pImageData, long imageLength) {
    if (!pImageData) return LIVESCAN_BAD_ARGUMENT;
    // The interface passes no buffer size: a negative length is no count.
    if (imageLength < 0) return LIVESCAN_BAD_ARGUMENT;
    std::memset(pImageData, 0, static_cast<size_t>(imageLength));
    return 1;
}
