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

// The encoder for the JPEG file type, chosen by type and not by extension.
bool FindJpegEncoder(CLSID* clsid) {
    UINT count = 0, size = 0;
    if (Gdiplus::DllExports::GdipGetImageEncodersSize(&count, &size) != Gdiplus::Ok || size == 0) {
        return false;
    }
    std::vector<unsigned char> buffer(size);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    if (Gdiplus::DllExports::GdipGetImageEncoders(count, size, codecs) != Gdiplus::Ok) return false;
    for (UINT i = 0; i < count; ++i) {
        if (IsEqualGUID(codecs[i].FormatID, kImageFormatJpeg)) {
            *clsid = codecs[i].Clsid;
            return true;
        }
    }
    return false;
}

// Loads the BMP and saves it as JPEG; failures show up as a missing target.
void SaveAsJpeg(const wchar_t* target, const wchar_t* source) {
    if (!StartGdiplus()) return;
    Gdiplus::GpImage* image = nullptr;
    if (Gdiplus::DllExports::GdipLoadImageFromFile(source, &image) != Gdiplus::Ok) return;
    CLSID encoder;
    if (FindJpegEncoder(&encoder)) Gdiplus::DllExports::GdipSaveImageToFile(image, target, &encoder, nullptr);
    Gdiplus::DllExports::GdipDisposeImage(image);
}

}  // namespace

char* PhotoToJpegBase64(const char* target, const char* source) {
    if (target == nullptr || source == nullptr) return nullptr;
    if (std::strlen(target) >= kPathBufferSize || std::strlen(source) >= kPathBufferSize) return nullptr;
    const std::wstring wideTarget = WideFromCodePage(target, std::strlen(target), CP_ACP);
    const std::wstring wideSource = WideFromCodePage(source, std::strlen(source), CP_ACP);

    // Deleted first, so a failed load or save never serves an earlier photo.
    DeleteFileW(wideTarget.c_str());
    SaveAsJpeg(wideTarget.c_str(), wideSource.c_str());

    FILE* file = _wfopen(wideTarget.c_str(), L"rb");
    if (file == nullptr) return nullptr;
    long length = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
    if (length < 0 || static_cast<unsigned long>(length) > 0xFFFFFFFFul / 2) {
        std::fclose(file);
        return nullptr;
    }
    const size_t size = static_cast<size_t>(length);
    std::vector<uint8_t> bytes(size + 1, 0);
    std::fseek(file, 0, SEEK_SET);
    const size_t got = size > 0 ? std::fread(bytes.data(), 1, size, file) : 0;
    std::fclose(file);
    if (got != size) return nullptr;

    char* text = static_cast<char*>(std::calloc(Base64EncodedSize(static_cast<uint32_t>(size)), 1));
    if (text == nullptr) return nullptr;
    Base64Encode(bytes.data(), static_cast<uint32_t>(size), text);
    return text;
}
