// Self-registration through regsvr32, as an installer does it. The test
// program registers the staged control once for all its tests and removes
// the registration at the end, so nothing stays behind.
#include <gtest/gtest.h>

#include <objbase.h>

#include <algorithm>
#include <string>

#include "control_test_util.h"

namespace ctltest {
namespace {

class RegisteredControl : public ::testing::Environment {
  public:
    void SetUp() override {
        // A desktop of our own, before this thread has any window: Wine then
        // starts its desktop process with our (Xvfb) display, whatever display
        // the shared prefix's default desktop has.
        std::wstring name = L"brindle-test-" + std::to_wstring(GetCurrentProcessId());
        HDESK desktop = CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
        ASSERT_NE(desktop, nullptr);
        ASSERT_TRUE(SetThreadDesktop(desktop));
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_EQ(RunRegsvr32(false), 0u);
    }
    void TearDown() override {
        CoFreeUnusedLibraries();
        EXPECT_EQ(RunRegsvr32(true), 0u);
        DeleteFileW((StageDir() + L"termb_sim.ini").c_str());
        CoUninitialize();
    }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new RegisteredControl);

std::wstring ClassKey(const GUID& g) {
    wchar_t text[40];
    StringFromGUID2(g, text, 40);
    return std::wstring(L"CLSID\\") + text;
}

std::wstring Text(const GUID& g) {
    wchar_t text[40];
    StringFromGUID2(g, text, 40);
    return text;
}

// Everything registration writes under HKEY_CLASSES_ROOT, as one list.
std::vector<std::wstring> RegisteredKeys() {
    std::vector<std::wstring> all;
    for (const std::wstring& key :
         {std::wstring(kProgId), ClassKey(kControlClsid), ClassKey(kPageClsid), L"TypeLib\\" + Text(kLibId),
          L"Interface\\" + Text(kDispatchIid), L"Interface\\" + Text(kEventsIid)}) {
        auto part = DumpKey(key);
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

std::vector<std::wstring> Sorted(std::vector<std::wstring> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

bool Contains(const std::vector<std::wstring>& lines, const std::wstring& line) {
    for (const auto& l : lines)
        if (l == line) return true;
    return false;
}

TEST(Registration, WritesTheClassKeysAndTheTypeLibraryTheSameWayTwice) {
    const std::wstring path = ControlPath();
    const std::wstring ctl = ClassKey(kControlClsid);
    const std::wstring page = ClassKey(kPageClsid);
    const std::vector<std::wstring> expectedControl = {
        ctl + L"|",
        ctl + L"||Brindle Control",
        ctl + L"\\Control|",
        ctl + L"\\Control||",
        ctl + L"\\InprocServer32|",
        ctl + L"\\InprocServer32||" + path,
        ctl + L"\\InprocServer32|ThreadingModel|Apartment",
        ctl + L"\\MiscStatus|",
        ctl + L"\\MiscStatus||0",
        ctl + L"\\MiscStatus\\1|",
        ctl + L"\\MiscStatus\\1||131473",
        ctl + L"\\ProgID|",
        ctl + L"\\ProgID||BRINDLE.BrindleCtrl.1",
        ctl + L"\\ToolboxBitmap32|",
        ctl + L"\\ToolboxBitmap32||" + path + L", 1",
        ctl + L"\\TypeLib|",
        ctl + L"\\TypeLib||{A98D0CE6-3DF7-413F-8A33-D9417C7E9663}",
        ctl + L"\\Version|",
        ctl + L"\\Version||1.0",
    };
    EXPECT_EQ(DumpKey(ctl), Sorted(expectedControl));
    const std::vector<std::wstring> expectedPage = {page + L"|", page + L"||Brindle Property Page",
                                                    page + L"\\InprocServer32|",
                                                    page + L"\\InprocServer32||" + path};
    EXPECT_EQ(DumpKey(page), Sorted(expectedPage));
    const std::vector<std::wstring> expectedProgId = {
        L"BRINDLE.BrindleCtrl.1|", L"BRINDLE.BrindleCtrl.1||Brindle Control",
        L"BRINDLE.BrindleCtrl.1\\CLSID|",
        L"BRINDLE.BrindleCtrl.1\\CLSID||{10946843-7507-44FE-ACE8-2B3483D179B7}"};
    EXPECT_EQ(DumpKey(kProgId), Sorted(expectedProgId));
    EXPECT_TRUE(DumpKey(L"BRINDLE.BrindlePropPage.1").empty());

    const std::wstring lib = L"TypeLib\\{A98D0CE6-3DF7-413F-8A33-D9417C7E9663}\\1.0";
    auto typeLib = DumpKey(lib);
#if defined(_WIN64)
    EXPECT_TRUE(Contains(typeLib, lib + L"\\0\\win64||" + path));
#else
    EXPECT_TRUE(Contains(typeLib, lib + L"\\0\\win32||" + path));
#endif
    // The system's own registration writes the flags; ours carry "control".
    EXPECT_TRUE(Contains(typeLib, lib + L"\\FLAGS||2") || Contains(typeLib, lib + L"\\FLAGS||10"));
    EXPECT_FALSE(DumpKey(L"Interface\\" + Text(kDispatchIid)).empty());

    const auto first = RegisteredKeys();
    ASSERT_EQ(RunRegsvr32(false), 0u);
    EXPECT_EQ(RegisteredKeys(), first);
}

TEST(Registration, UnregisteringRemovesEveryKeyAndRegisteringRestoresThem) {
    const auto registered = RegisteredKeys();
    CoFreeUnusedLibraries();
    ASSERT_EQ(RunRegsvr32(true), 0u);
    EXPECT_EQ(RegisteredKeys(), std::vector<std::wstring>{});
    CLSID clsid;
    EXPECT_TRUE(FAILED(CLSIDFromProgID(kProgId, &clsid)));
    ASSERT_EQ(RunRegsvr32(false), 0u);
    EXPECT_EQ(RegisteredKeys(), registered);
}

// A class that a 16-bit server shares keeps its key and the ProgID; only our
// 32-bit server and toolbox keys go.
TEST(Registration, UnregisteringASharedClassKeepsWhatTheOtherServerNeeds) {
    const std::wstring ctl = ClassKey(kControlClsid);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (ctl + L"\\InprocServer").c_str(), 0, nullptr, 0, KEY_WRITE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    CoFreeUnusedLibraries();
    ASSERT_EQ(RunRegsvr32(true), 0u);
    auto left = DumpKey(ctl);
    EXPECT_TRUE(Contains(left, ctl + L"\\InprocServer|"));
    EXPECT_TRUE(Contains(left, ctl + L"\\ProgID||BRINDLE.BrindleCtrl.1"));
    EXPECT_FALSE(Contains(left, ctl + L"\\InprocServer32|"));
    EXPECT_FALSE(Contains(left, ctl + L"\\ToolboxBitmap32|"));
    EXPECT_FALSE(DumpKey(kProgId).empty());
    EXPECT_TRUE(DumpKey(ClassKey(kPageClsid)).empty());

    RegDeleteTreeW(HKEY_CLASSES_ROOT, ctl.c_str());
    RegDeleteKeyW(HKEY_CLASSES_ROOT, ctl.c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kProgId);
    RegDeleteKeyW(HKEY_CLASSES_ROOT, kProgId);
    ASSERT_EQ(RunRegsvr32(false), 0u);
}

}  // namespace
}  // namespace ctltest
