// The shared helpers: hex digits, folders from paths, formatting.
#include <gtest/gtest.h>

#include <string>

#include "hex_digit.h"
#include "program_folder.h"
#include "text_format.h"

namespace {

TEST(HexValue, EveryByte) {
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        int expected = -1;
        if (c >= '0' && c <= '9') expected = c - '0';
        if (c >= 'a' && c <= 'f') expected = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') expected = c - 'A' + 10;
        EXPECT_EQ(HexValue(ch), expected) << c;
    }
}

TEST(ProgramFolder, FolderOfPathAndFileInFolder) {
    const struct {
        const char* path;
        const char* folder;
        const char* photo;  // FileInFolder(folder, "zp.bmp")
    } cases[] = {
        {"C:\\Program Files\\Kv\\Kestrova_Server.exe", "C:\\Program Files\\Kv\\",
         "C:\\Program Files\\Kv\\zp.bmp"},
        {"C:/a/b.dll", "C:/a/", "C:/a\\zp.bmp"},
        {"C:\\a/b\\c.exe", "C:\\a/b\\", "C:\\a/b\\zp.bmp"},
        {"C:\\x.exe", "C:\\", "C:\\zp.bmp"},
        {"plain.exe", "", "\\zp.bmp"},
        {"", "", "\\zp.bmp"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FolderOfPath(std::string(c.path)), c.folder) << c.path;
        EXPECT_EQ(FileInFolder(FolderOfPath(std::string(c.path)), "zp.bmp"), c.photo) << c.path;
    }
    EXPECT_EQ(FolderOfPath(std::wstring(L"C:\\a\\b.exe")), L"C:\\a\\");
    // Several trailing separators come off before the file is appended.
    EXPECT_EQ(FileInFolder("C:\\a\\\\", "f"), "C:\\a\\f");
}

TEST(FormatText, LongerThanAnyFixedBuffer) {
    const std::string big(100000, 'x');
    EXPECT_EQ(FormatText("<%s|%d>", big.c_str(), -7), "<" + big + "|-7>");
    EXPECT_EQ(FormatText("%s", ""), "");
}

}  // namespace
