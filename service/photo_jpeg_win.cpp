#include "photo_jpeg_win.h"

#include <windows.h>
#include <gdiplus.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base64.h"
#include "text_ansi_win.h"

namespace {

const size_t kPathBufferSize = 260;

// {B96B3CAE-0728-11D3-9D7B-0000F81EF32E}
const GUID kImageFormatJpeg = {0xB96B3CAE, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};

// GDI+ is started once and stays up for the life of the service.
bool StartGdiplus() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        ULONG_PTR token = 0;
        Gdiplus::GdiplusStartupInput input;
        started = Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok;
    });
    return started;
}

// The encoder for the JPEG file type, chosen by type and not by extension;
// looked up once.
bool FindJpegEncoder(CLSID* clsid) {
    static std::once_flag once;
    static bool found = false;
    static CLSID encoder;
    std::call_once(once, [] {
        UINT count = 0, size = 0;
        if (Gdiplus::DllExports::GdipGetImageEncodersSize(&count, &size) != Gdiplus::Ok || size == 0) return;
        std::vector<unsigned char> buffer(size);
        auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
        if (Gdiplus::DllExports::GdipGetImageEncoders(count, size, codecs) != Gdiplus::Ok) return;
        for (UINT i = 0; i < count; ++i) {
            if (IsEqualGUID(codecs[i].FormatID, kImageFormatJpeg)) {
                encoder = codecs[i].Clsid;
                found = true;
                return;
            }
        }
    });
    if (found) *clsid = encoder;
    return found;
}

// The BMP at `source` as JPEG bytes, encoded in memory.
bool EncodeJpeg(const wchar_t* source, std::vector<uint8_t>* jpeg) {
    CLSID encoder;
    if (!StartGdiplus() || !FindJpegEncoder(&encoder)) return false;
    Gdiplus::GpImage* image = nullptr;
    if (Gdiplus::DllExports::GdipLoadImageFromFile(source, &image) != Gdiplus::Ok) return false;
    IStream* stream = nullptr;
    bool ok = CreateStreamOnHGlobal(nullptr, TRUE, &stream) == S_OK &&
              Gdiplus::DllExports::GdipSaveImageToStream(image, stream, &encoder, nullptr) == Gdiplus::Ok;
    Gdiplus::DllExports::GdipDisposeImage(image);
    HGLOBAL memory = nullptr;
    STATSTG stat = {};
    if (ok)
        ok = GetHGlobalFromStream(stream, &memory) == S_OK && stream->Stat(&stat, STATFLAG_NONAME) == S_OK;
    // The same bound as for a file read back: its base64 size must fit 32 bits.
    if (ok) ok = stat.cbSize.QuadPart > 0 && stat.cbSize.QuadPart <= 0xFFFFFFFFull / 2;
    if (ok) {
        const void* bytes = GlobalLock(memory);
        ok = bytes != nullptr;
        if (ok) {
            const uint8_t* first = static_cast<const uint8_t*>(bytes);
            jpeg->assign(first, first + static_cast<size_t>(stat.cbSize.QuadPart));
            GlobalUnlock(memory);
        }
    }
    if (stream != nullptr) stream->Release();
    return ok;
}

bool FileHolds(const wchar_t* path, const std::vector<uint8_t>& bytes) {
    FILE* file = _wfopen(path, L"rb");
    if (file == nullptr) return false;
    std::vector<uint8_t> held(bytes.size() + 1);
    const size_t got = std::fread(held.data(), 1, held.size(), file);
    std::fclose(file);
    return got == bytes.size() && std::memcmp(held.data(), bytes.data(), bytes.size()) == 0;
}

bool WriteBytes(const wchar_t* path, const std::vector<uint8_t>& bytes) {
    FILE* file = _wfopen(path, L"wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

}  // namespace

char* PhotoToJpegBase64(const char* target, const char* source) {
    if (target == nullptr || source == nullptr) return nullptr;
    if (std::strlen(target) >= kPathBufferSize || std::strlen(source) >= kPathBufferSize) return nullptr;
    const std::wstring wideTarget = WideFromCodePage(target, std::strlen(target), CP_ACP);
    const std::wstring wideSource = WideFromCodePage(source, std::strlen(source), CP_ACP);

    // The JPEG is made in memory and the work file gets it; the file is
    // rewritten only when it holds other bytes (overwriting a file took
    // milliseconds here) and removed on failure, so a failed conversion
    // never leaves or serves an earlier photo.
    std::vector<uint8_t> jpeg;
    if (!EncodeJpeg(wideSource.c_str(), &jpeg) ||
        (!FileHolds(wideTarget.c_str(), jpeg) && !WriteBytes(wideTarget.c_str(), jpeg))) {
        DeleteFileW(wideTarget.c_str());
        return nullptr;
    }
    char* text = static_cast<char*>(std::calloc(Base64EncodedSize(static_cast<uint32_t>(jpeg.size())), 1));
    if (text == nullptr) return nullptr;
    Base64Encode(jpeg.data(), static_cast<uint32_t>(jpeg.size()), text);
    return text;
}
