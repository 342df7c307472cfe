// The shared Win32 helpers: code-page conversion (code page 936, set by the
// test runner) and module folders.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "program_folder_win.h"
#include "text_ansi_win.h"

namespace {

TEST(CodePageText, RoundTrips) {
    ASSERT_EQ(GetACP(), 936u) << "run with code page 936";
    const struct {
        std::string bytes;
        UINT codePage;
        std::wstring wide;
    } cases[] = {
        {"\xCD\xF5\xD0\xA1", CP_ACP, L"\u738B\u5C0F"},
        {"\xE7\x8E\x8B\xE5\xB0\x8F", CP_UTF8, L"\u738B\u5C0F"},
        {std::string("a\0b", 3), CP_UTF8, std::wstring(L"a\0b", 3)},  // lengths, not terminators
        {"", CP_ACP, L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WideFromCodePage(c.bytes, c.codePage), c.wide);
        EXPECT_EQ(NarrowToCodePage(c.wide, c.codePage), c.bytes);
    }
    EXPECT_EQ(WideFromCodePage(nullptr, 5, CP_ACP), L"");

    std::u16string out;
    ASSERT_TRUE(AnsiToUtf16("\xCD\xF5", &out));
    EXPECT_EQ(out, std::u16string(u"\u738B\0", 2));  // the terminator comes along
}

TEST(ModuleFolder, OfTheProgramAndOfAnAddress) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring expected(path);
    expected = expected.substr(0, expected.find_last_of(L'\\') + 1);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(ModuleFolderWide(nullptr), expected);
    EXPECT_EQ(ModuleOfAddress(reinterpret_cast<const void*>(&GetACP)), GetModuleHandleW(L"kernel32.dll"));
    EXPECT_EQ(ModuleFolderAnsi(nullptr), NarrowToCodePage(expected, CP_ACP));
}

}  // namespace
