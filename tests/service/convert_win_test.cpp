// The Win32 conversions: ANSI code page 936 (set by the test runner) to
// UTF-8, and the card photo to base64 JPEG.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base64.h"
#include "photo_jpeg_win.h"
#include "text_convert_win.h"

namespace {

// "王小" in code page 936.
const char kTwoChinese[] = "\xCD\xF5\xD0\xA1";

TEST(AnsiToUtf8, CodePage936) {
    ASSERT_EQ(GetACP(), 936u) << "run with code page 936";
    // The size counts the NUL: two 2-byte GBK characters become two 3-byte UTF-8 characters, so 6
    // + 1 = 7. Empty text needs 1, and null input gives 0.
    EXPECT_EQ(AnsiToUtf8(kTwoChinese, nullptr, 0), 7);
    EXPECT_EQ(AnsiToUtf8("", nullptr, 0), 1);
    EXPECT_EQ(AnsiToUtf8(nullptr, nullptr, 0), 0);

    char small[8];
    std::memset(small, '#', sizeof small);
    // 6 bytes are one short of 7, so the call fails with 0 and writes nothing.
    EXPECT_EQ(AnsiToUtf8(kTwoChinese, small, 6), 0);
    EXPECT_EQ(small[0], '#');  // nothing written

    char out[8] = {0};
    EXPECT_EQ(AnsiToUtf8(kTwoChinese, out, sizeof out), 7);
    EXPECT_STREQ(out, "\xE7\x8E\x8B\xE5\xB0\x8F");

    // The result is freed with std::free; null input still gives an allocated empty string.
    char* alloc = AnsiToUtf8Alloc(kTwoChinese);
    ASSERT_NE(alloc, nullptr);
    EXPECT_STREQ(alloc, "\xE7\x8E\x8B\xE5\xB0\x8F");
    std::free(alloc);
    alloc = AnsiToUtf8Alloc(nullptr);
    ASSERT_NE(alloc, nullptr);
    EXPECT_STREQ(alloc, "");
    std::free(alloc);
}

std::string TempPath(const char* name) {
    char folder[MAX_PATH] = {0};
    GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + name;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
    // A failing ASSERT returns from this helper only; an empty vector leaves an empty file.
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

// A 24-bit bottom-up BMP of w x h with a colour gradient.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    // A missing file gives an empty vector, the same as an empty file.
    std::vector<uint8_t> data;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return data;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    return data;
}

// Builds a 24-bit BMP with a 54-byte header and a positive height, so rows run bottom-up, each
// padded to a multiple of 4 bytes. For example, w = 102 needs 306 bytes, rounded to 308, and h =
// 126 gives 38808 pixel bytes and a 38862-byte file.
std::vector<uint8_t> MakeBmp(int w, int h) {
    const int row = (w * 3 + 3) & ~3;
    const uint32_t pixels = static_cast<uint32_t>(row * h);
    std::vector<uint8_t> bmp(54 + pixels, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, static_cast<uint32_t>(bmp.size()));
    // Pixel data starts at 54, right after the 14-byte file header and the 40-byte info header
    // that begins at 14.
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(w));
    put32(22, static_cast<uint32_t>(h));
    // One plane and 24 bits per pixel; the zero-filled compression field means none.
    bmp[26] = 1;
    bmp[28] = 24;
    put32(34, pixels);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &bmp[54 + y * row + x * 3];
            // Bytes run blue, green, red: blue grows with x, green with y, and red stays at 128.
            p[0] = static_cast<uint8_t>(x * 2);
            p[1] = static_cast<uint8_t>(y * 2);
            p[2] = 128;
        }
    return bmp;
}

TEST(PhotoToJpegBase64, ConvertsBmpToJpeg) {
    const std::string source = TempPath("kv_photo_src.bmp");
    const std::string target = TempPath("kv_photo_Temp.bmp");
    WriteFile(source, MakeBmp(102, 126));
    // Converts source into a JPEG written to target and returns it as base64 text, freed below
    // with std::free.
    char* text = PhotoToJpegBase64(target.c_str(), source.c_str());
    ASSERT_NE(text, nullptr);
    // Base64 text is longer than the bytes it holds, so its length is room enough for the decoded
    // JPEG.
    std::vector<uint8_t> jpeg(std::strlen(text));
    const int n = Base64Decode(text, jpeg.data());
    std::free(text);
    ASSERT_GT(n, 100);
    // The JPEG start marker FF D8 and end marker FF D9.
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    EXPECT_EQ(jpeg[n - 2], 0xFF);
    EXPECT_EQ(jpeg[n - 1], 0xD9);
    // The work file holds exactly the JPEG sent.
    jpeg.resize(static_cast<size_t>(n));
    EXPECT_EQ(ReadBytes(target), jpeg);

    // Another photo replaces it; an equal one leaves the same bytes.
    WriteFile(source, MakeBmp(40, 30));
    text = PhotoToJpegBase64(target.c_str(), source.c_str());
    ASSERT_NE(text, nullptr);
    std::vector<uint8_t> second(std::strlen(text));
    second.resize(static_cast<size_t>(Base64Decode(text, second.data())));
    std::free(text);
    EXPECT_NE(second, jpeg);
    EXPECT_EQ(ReadBytes(target), second);
    text = PhotoToJpegBase64(target.c_str(), source.c_str());
    ASSERT_NE(text, nullptr);
    std::free(text);
    EXPECT_EQ(ReadBytes(target), second);
    DeleteFileA(source.c_str());
    DeleteFileA(target.c_str());
}

TEST(PhotoToJpegBase64, MissingSourceNeverServesTheOldTarget) {
    const std::string target = TempPath("kv_photo_old.bmp");
    WriteFile(target, {0xFF, 0xD8, 0xFF, 0xD9});
    // A missing source returns null and deletes the stale target, so an earlier JPEG is never
    // handed out.
    EXPECT_EQ(PhotoToJpegBase64(target.c_str(), TempPath("kv_no_such.bmp").c_str()), nullptr);
    EXPECT_EQ(GetFileAttributesA(target.c_str()), INVALID_FILE_ATTRIBUTES);  // removed
}

TEST(PhotoToJpegBase64, UndecodableSourceGivesNone) {
    const std::string source = TempPath("kv_photo_bad.bmp");
    const std::string target = TempPath("kv_photo_bad_out.bmp");
    // A 5-byte "BM" file cannot be decoded; the result is null and the target is deleted as well.
    WriteFile(source, {'B', 'M', 1, 2, 3});
    WriteFile(target, {0xFF, 0xD8, 0xFF, 0xD9});
    EXPECT_EQ(PhotoToJpegBase64(target.c_str(), source.c_str()), nullptr);
    EXPECT_EQ(GetFileAttributesA(target.c_str()), INVALID_FILE_ATTRIBUTES);
    DeleteFileA(source.c_str());
}

}  // namespace
