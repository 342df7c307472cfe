// The IC-card members, the voice prompt, the photo path and the port search
// against the simulated reader SDK: what reaches the SDK, what comes back, the
// port cache "config.ini" in the current folder and the serial ports of the
// registry, which the tests write themselves.
#include <gtest/gtest.h>

#include <objbase.h>
#include <ocidl.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "control_test_util.h"
#include "serial_ports.h"
#include "text_ansi_win.h"

namespace ctltest {
namespace {

using namespace std::string_literals;

constexpr DISPID kSetVoice = 21, kSetDevNum = 22, kGetDevNum = 23, kGetDevVersion = 24, kWriteData = 25,
                 kReadData = 26, kGetICSnr = 27, kGetIDSnr = 28, kBeginReadCard = 45, kStopReadCard = 46,
                 kChangeSectorPassword = 38, kGetIDDNCode = 53, kReadDataEx = 54, kSetPhotoPath = 55,
                 kWriteDataEx = 56, kFindPort = 57, kChangePassword = 58;

const wchar_t kKey[] = L"FFFFFFFFFFFF";
const wchar_t kBlock[] = L"00112233445566778899AABBCCDDEEFF";
const wchar_t kBlockThenNul[] = L"00112233445566778899AABBCCDDEEFF\0FF";

// Arguments a test builds; the texts are freed when it ends.
struct Args {
    std::vector<BSTR> texts;
    ~Args() {
        for (BSTR b : texts) SysFreeString(b);
    }
    VARIANT Text(const wchar_t* text) {  // null gives a null string
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = text ? SysAllocString(text) : nullptr;
        if (v.bstrVal) texts.push_back(v.bstrVal);
        return v;
    }
    VARIANT Text(const wchar_t* text, UINT length) {  // may hold a NUL
        VARIANT v = Text(nullptr);
        v.bstrVal = SysAllocStringLen(text, length);
        texts.push_back(v.bstrVal);
        return v;
    }
    static VARIANT SerialRef(unsigned long* cell) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_UI4 | VT_BYREF;
        v.pulVal = cell;
        return v;
    }
};

// A text result as the script sees it; "<null>" for a null string, which a
// member must never return.
std::wstring TextOf(VARIANT& v) {
    if (v.vt != VT_BSTR) return L"<not a text>";
    if (!v.bstrVal) return L"<null>";
    std::wstring text(v.bstrVal, SysStringLen(v.bstrVal));
    VariantClear(&v);
    return text;
}

std::wstring CallTextWith(IDispatch* d, DISPID id, std::vector<VARIANT> args) {
    VARIANT out;
    VariantInit(&out);
    if (CallMethod(d, id, &out, std::move(args)) != S_OK) return L"<failed>";
    return TextOf(out);
}

long CallLongWith(IDispatch* d, DISPID id, std::vector<VARIANT> args) {
    VARIANT out;
    VariantInit(&out);
    if (CallMethod(d, id, &out, std::move(args)) != S_OK || out.vt != VT_I4) return 0x7EEEEEEE;
    return out.lVal;
}

std::string Utf8(const std::wstring& w) { return NarrowToCodePage(w, CP_UTF8); }

class IcTest : public ControlTest {};

TEST_F(IcTest, TextMembersGiveTheSdkTextOnlyWhenItReturnsOne) {
    const struct {
        const char* what;
        DISPID id;
        std::map<std::string, std::string> sim;
        long port;
        const wchar_t* text;
        const char* args;  // as the SDK saw them
    } cases[] = {
        {"device number", kGetDevNum, {{"ic_ports", "3"}}, 3, L"00000001", "IC_GetDevNum|3|256"},
        {"version", kGetDevVersion, {{"ic_ports", "3"}}, 3, L"KVSIM-IC 1.0", "IC_GetDevVersion|3|256"},
        {"IDSnr in code page 936", kGetIDSnr, {{"ic_idsnr", "卡号A1"}}, 9, L"卡号A1", "IC_GetIDSnr|9|256"},
        {"no device on the port", kGetDevVersion, {{"ic_ports", "3"}}, 4, L"", "IC_GetDevVersion|4|256"},
        {"no card", kGetIDSnr, {{"ic_card", "0"}}, 1, L"", "IC_GetIDSnr|1|256"},
        // The SDK wrote its text but did not return 1.
        {"device number, result 0", kGetDevNum, {{"ic_result", "0"}}, 1, L"", "IC_GetDevNum|1|256"},
        {"version, result 2", kGetDevVersion, {{"ic_result", "2"}}, 1, L"", "IC_GetDevVersion|1|256"},
        {"IDSnr, result -1", kGetIDSnr, {{"ic_result", "-1"}}, 1, L"", "IC_GetIDSnr|1|256"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetSimulator(c.sim);
        EXPECT_EQ(CallTextWith(control, c.id, {Long(c.port)}), c.text);
        EXPECT_EQ(SimState("ic_last_args"), c.args);
    }
}

TEST_F(IcTest, IntegerMembersPassTheirArgumentsAndTheSdkResultUnchanged) {
    Args a;
    unsigned long snr = 0;
    const struct {
        const char* what;
        DISPID id;
        std::map<std::string, std::string> sim;
        std::vector<VARIANT> args;
        long result;
        const char* stateKey;
        const char* state;
    } cases[] = {
        {"voice 8", kSetVoice, {}, {Long(8)}, 1, "last_voice", "8"},
        {"negative voice", kSetVoice, {{"voice_result", "5"}}, {Long(-3)}, 5, "last_voice", "-3"},
        {"device number ABC",
         kSetDevNum,
         {},
         {Long(3), a.Text(L"ABC")},
         1,
         "ic_last_args",
         "IC_SetDevNum|3|ABC|3"},
        {"null device number",
         kSetDevNum,
         {},
         {Long(3), a.Text(nullptr)},
         1,
         "ic_last_args",
         "IC_SetDevNum|3||0"},
        // Two bytes per character in code page 936.
        {"Chinese device number",
         kSetDevNum,
         {},
         {Long(2), a.Text(L"读卡")},
         1,
         "ic_last_args",
         "IC_SetDevNum|2|读卡|4"},
        {"device number, no device",
         kSetDevNum,
         {{"ic_ports", "7"}},
         {Long(3), a.Text(L"1")},
         0,
         "ic_last_args",
         "IC_SetDevNum|3|1|1"},
        // The SDK sees a text up to its NUL, and the length of what it sees.
        {"device number cut at a NUL",
         kSetDevNum,
         {},
         {Long(3), a.Text(L"AB\0CD", 5)},
         1,
         "ic_last_args",
         "IC_SetDevNum|3|AB|2"},
        {"Chinese device number cut at a NUL",
         kSetDevNum,
         {},
         {Long(3), a.Text(L"读\0卡", 3)},
         1,
         "ic_last_args",
         "IC_SetDevNum|3|读|2"},
        {"write, data cut at a NUL",
         kWriteData,
         {},
         {Long(1), Long(0), Long(5), Long(2), a.Text(kKey), a.Text(kBlockThenNul, 35), Args::SerialRef(&snr)},
         1,
         "ic_last_args",
         "IC_WriteData|1|0|5|2|FFFFFFFFFFFF|00112233445566778899AABBCCDDEEFF|32"},
        {"write without serial, data cut at a NUL",
         kWriteDataEx,
         {},
         {Long(1), Long(0), Long(5), Long(2), a.Text(kKey), a.Text(kBlockThenNul, 35)},
         1,
         "ic_last_args",
         "IC_WriteData|1|0|5|2|FFFFFFFFFFFF|00112233445566778899AABBCCDDEEFF|32"},
        {"write without serial",
         kWriteDataEx,
         {},
         {Long(1), Long(0), Long(5), Long(2), a.Text(kKey), a.Text(kBlock)},
         1,
         "ic_last_args",
         "IC_WriteData|1|0|5|2|FFFFFFFFFFFF|00112233445566778899AABBCCDDEEFF|32"},
        {"write, Chinese data",
         kWriteDataEx,
         {},
         {Long(1), Long(1), Long(5), Long(2), a.Text(kKey), a.Text(L"数据")},
         -3,
         "ic_last_args",
         "IC_WriteData|1|1|5|2|FFFFFFFFFFFF|数据|4"},
        {"write, wrong key",
         kWriteDataEx,
         {},
         {Long(1), Long(0), Long(5), Long(2), a.Text(L"000000000000"), a.Text(kBlock)},
         -2,
         "ic_last_args",
         "IC_WriteData|1|0|5|2|000000000000|00112233445566778899AABBCCDDEEFF|32"},
        {"write, null texts",
         kWriteDataEx,
         {},
         {Long(1), Long(0), Long(5), Long(2), a.Text(nullptr), a.Text(nullptr)},
         -2,
         "ic_last_args",
         "IC_WriteData|1|0|5|2|||0"},
        {"change password",
         kChangePassword,
         {},
         {Long(6), Long(1), Long(4), a.Text(kKey), a.Text(L"112233445566")},
         1,
         "ic_last_args",
         "IC_ChangeSectorKey|6|1|4|FFFFFFFFFFFF|112233445566"},
        {"change password, result passed on",
         kChangePassword,
         {{"ic_ports", "9"}},
         {Long(6), Long(1), Long(4), a.Text(L"112233445566"), a.Text(kKey)},
         0,
         "ic_last_args",
         "IC_ChangeSectorKey|6|1|4|112233445566|FFFFFFFFFFFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetSimulator(c.sim);
        EXPECT_EQ(CallLongWith(control, c.id, c.args), c.result);
        EXPECT_EQ(SimState(c.stateKey), c.state);
    }
}

TEST_F(IcTest, BlockAccessWritesTheScriptsSerialNumberWhateverTheResult) {
    Args a;
    const struct {
        const char* what;
        std::map<std::string, std::string> sim;
        const wchar_t* key;
        long written;       // IC_WriteData's result
        unsigned long snr;  // the script's cell after the write, and after the read
        const wchar_t* read;
    } cases[] = {
        {"done", {}, kKey, 1, 305419896, kBlock},
        {"top serial", {{"ic_snr", "4294967295"}}, kKey, 1, 4294967295u, kBlock},
        // The SDK wrote the block text and the serial but returned 0.
        {"result 0", {{"ic_result", "0"}}, kKey, 0, 305419896, L""},
        // The SDK wrote nothing: the cell keeps the script's value.
        {"wrong key", {}, L"A00000000000", -2, 77, L""},
        {"no card", {{"ic_card", "0"}}, kKey, -1, 77, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetSimulator(c.sim);
        unsigned long snr = 77;
        EXPECT_EQ(CallLongWith(control, kWriteData,
                               {Long(2), Long(0), Long(9), Long(1), a.Text(c.key), a.Text(kBlock),
                                Args::SerialRef(&snr)}),
                  c.written);
        EXPECT_EQ(snr, c.snr);
        snr = 77;
        EXPECT_EQ(CallTextWith(control, kReadData,
                               {Long(2), Long(0), Long(9), Long(1), a.Text(c.key), Args::SerialRef(&snr)}),
                  c.read);
        EXPECT_EQ(snr, c.snr);
        EXPECT_EQ(SimState("ic_last_args"), "IC_ReadData|2|0|9|1|" + Utf8(c.key) + "|256");
        EXPECT_EQ(CallTextWith(control, kReadDataEx, {Long(2), Long(0), Long(9), Long(1), a.Text(c.key)}),
                  c.read);
    }
    // A script passes the serial by value: the call still works.
    SetSimulator({});
    VARIANT byValue = Long(5);
    EXPECT_EQ(CallTextWith(control, kReadData, {Long(2), Long(0), Long(9), Long(1), a.Text(kKey), byValue}),
              kBlock);
}

// A variable's type and value as a page sees it.
std::string Shown(const VARIANT& v) {
    char text[64];
    switch (v.vt) {
        case VT_I4:
            snprintf(text, sizeof text, "I4 %ld", static_cast<long>(v.lVal));
            break;
        case VT_UI4:
            snprintf(text, sizeof text, "UI4 %lu", static_cast<unsigned long>(v.ulVal));
            break;
        case VT_R8:
            snprintf(text, sizeof text, "R8 %.17g", v.dblVal);
            break;
        default:
            snprintf(text, sizeof text, "vt %u", static_cast<unsigned>(v.vt));
    }
    return text;
}

// A caller's own variable as the last argument of IC_WriteData and
// IC_ReadData. Inside a VARIANT by reference (a VBScript variable) content of
// another type is converted, and the serial number comes back as a Long where
// it fits, else as a Double; an unsigned cell, bare or inside the VARIANT, is
// written in place; a by-value argument (JScript) is left as it was.
TEST_F(IcTest, TheSerialNumberReachesTheCallersVariable) {
    Args a;
    enum Pass { kInVariant, kCell, kByValue };
    enum Expect { kScriptType, kUnsigned, kUnchanged };
    VARIANT empty;
    VariantInit(&empty);
    const struct {
        const char* what;
        Pass pass;
        VARIANT held;  // before the call
        Expect expect;
    } forms[] = {
        {"Integer", kInVariant, Short(0), kScriptType},
        {"Long", kInVariant, Long(5), kScriptType},
        {"Empty", kInVariant, empty, kScriptType},
        {"Double of an earlier call", kInVariant, Double(3000000000.0), kScriptType},
        {"text", kInVariant, a.Text(L"12"), kScriptType},
        {"unsigned inside the VARIANT", kInVariant, Unsigned(9), kUnsigned},
        {"unsigned cell", kCell, Unsigned(9), kUnsigned},
        {"Long by value", kByValue, Long(5), kUnchanged},
    };
    const struct {
        const char* snr;
        const char* shown;  // in a type scripts use
    } serials[] = {{"305419896", "I4 305419896"},
                   {"2147483647", "I4 2147483647"},
                   {"2147483648", "R8 2147483648"},
                   {"4294967295", "R8 4294967295"}};
    for (const auto& s : serials) {
        SetSimulator({{"ic_snr", s.snr}});
        for (const auto& f : forms) {
            for (DISPID member : {kWriteData, kReadData}) {
                SCOPED_TRACE(std::string(f.what) + (member == kWriteData ? ", write, " : ", read, ") + s.snr);
                VARIANT variable;
                VariantInit(&variable);
                ASSERT_EQ(VariantCopy(&variable, const_cast<VARIANT*>(&f.held)), S_OK);
                VARIANT arg;
                VariantInit(&arg);
                if (f.pass == kInVariant) {
                    arg.vt = VT_VARIANT | VT_BYREF;
                    arg.pvarVal = &variable;
                } else if (f.pass == kCell) {
                    arg = Args::SerialRef(&variable.ulVal);
                } else {
                    arg = variable;
                }
                if (member == kWriteData) {
                    EXPECT_EQ(
                        CallLongWith(control, kWriteData,
                                     {Long(2), Long(0), Long(9), Long(1), a.Text(kKey), a.Text(kBlock), arg}),
                        1);
                } else {
                    EXPECT_EQ(CallTextWith(control, kReadData,
                                           {Long(2), Long(0), Long(9), Long(1), a.Text(kKey), arg}),
                              kBlock);
                }
                const std::string expected = f.expect == kScriptType ? s.shown
                                             : f.expect == kUnsigned ? "UI4 " + std::string(s.snr)
                                                                     : Shown(f.held);
                EXPECT_EQ(Shown(variable), expected);
                VariantClear(&variable);
            }
        }
    }
}

// An object whose default value is the given number, as a page's variable may
// hold; counts its references.
class DefaultValue : public IDispatch {
  public:
    explicit DefaultValue(long value) : value_(value) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }  // lives on the test's stack
    STDMETHODIMP GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* out, EXCEPINFO*,
                        UINT*) override {
        if (id != DISPID_VALUE || !out) return DISP_E_MEMBERNOTFOUND;
        out->vt = VT_I4;
        out->lVal = value_;
        return S_OK;
    }
    ULONG refs = 1;

  private:
    long value_;
};

// The variable's old content is cleared, not overwritten: an object it held
// gets its reference back.
TEST_F(IcTest, TheSerialNumberReleasesWhatTheVariableHeld) {
    Args a;
    SetSimulator({{"ic_snr", "19088743"}});  // a new, blank card
    DefaultValue object(0);
    VARIANT variable;
    VariantInit(&variable);
    variable.vt = VT_DISPATCH;
    variable.pdispVal = &object;
    object.AddRef();
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_VARIANT | VT_BYREF;
    arg.pvarVal = &variable;
    EXPECT_EQ(CallTextWith(control, kReadData, {Long(2), Long(0), Long(9), Long(1), a.Text(kKey), arg}),
              std::wstring(32, L'0'));
    EXPECT_EQ(Shown(variable), "I4 19088743");
    EXPECT_EQ(object.refs, 1u);
    VariantClear(&variable);
}

// A reference to nothing is refused as an argument that does not convert: its
// position in argErr, and neither the member nor the SDK is called.
TEST_F(IcTest, AReferenceToNothingIsRefusedBeforeTheSdk) {
    Args a;
    unsigned long snr = 0;
    VARIANT nullCell = Args::SerialRef(nullptr);
    VARIANT nullVariant;
    VariantInit(&nullVariant);
    nullVariant.vt = VT_VARIANT | VT_BYREF;
    nullVariant.pvarVal = nullptr;
    const struct {
        const char* what;
        DISPID id;
        std::vector<VARIANT> args;
        UINT argErr;
    } cases[] = {
        {"read, null cell", kReadData, {Long(2), Long(0), Long(9), Long(1), a.Text(kKey), nullCell}, 0},
        {"read, null VARIANT", kReadData, {Long(2), Long(0), Long(9), Long(1), a.Text(kKey), nullVariant}, 0},
        {"write, null cell",
         kWriteData,
         {Long(2), Long(0), Long(9), Long(1), a.Text(kKey), a.Text(kBlock), nullCell},
         0},
        {"write, null VARIANT",
         kWriteData,
         {Long(2), Long(0), Long(9), Long(1), a.Text(kKey), a.Text(kBlock), nullVariant},
         0},
        {"port as a null VARIANT",
         kReadData,
         {nullVariant, Long(0), Long(9), Long(1), a.Text(kKey), Args::SerialRef(&snr)},
         5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const long reads = SimCalls("IC_ReadData"), writes = SimCalls("IC_WriteData");
        const std::string lastArgs = SimState("ic_last_args");
        VARIANT out;
        VariantInit(&out);
        UINT argErr = 99;
        EXPECT_EQ(CallMethod(control, c.id, &out, c.args, &argErr), DISP_E_TYPEMISMATCH);
        EXPECT_EQ(argErr, c.argErr);
        EXPECT_EQ(out.vt, VT_EMPTY);
        EXPECT_EQ(SimCalls("IC_ReadData"), reads);
        EXPECT_EQ(SimCalls("IC_WriteData"), writes);
        EXPECT_EQ(SimState("ic_last_args"), lastArgs);
    }
}

TEST_F(IcTest, GetICSnrReturnsTheCellWhateverTheSdkReturned) {
    const struct {
        const char* what;
        std::map<std::string, std::string> sim;
        long port;
        unsigned long snr;
    } cases[] = {
        {"card", {}, 1, 305419896},
        {"top serial", {{"ic_snr", "4294967295"}}, 1, 4294967295u},
        {"written, result 0", {{"ic_snr", "42"}, {"ic_result", "0"}}, 1, 42},
        {"no device", {{"ic_ports", "2"}}, 1, 0},
        {"no card", {{"ic_card", "0"}}, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetSimulator(c.sim);
        VARIANT out;
        VariantInit(&out);
        ASSERT_EQ(CallMethod(control, kGetICSnr, &out, {Long(c.port)}), S_OK);
        EXPECT_EQ(out.vt, VT_UI4);
        EXPECT_EQ(out.ulVal, c.snr);
        EXPECT_EQ(SimState("ic_last_args"), "IC_GetICSnr|" + std::to_string(c.port));
    }
}

TEST_F(IcTest, StubsCallNothingAndPhotoPathTellsNullFromEmpty) {
    Args a;
    const long changes = SimCalls("IC_ChangeSectorKey");
    const std::string lastArgs = SimState("ic_last_args");
    EXPECT_EQ(CallLongWith(control, kChangeSectorPassword,
                           {Long(1), Long(0), Long(1), a.Text(kKey), a.Text(L"112233445566")}),
              0);
    for (long port : {0L, 1L, -1L}) EXPECT_EQ(CallTextWith(control, kGetIDDNCode, {Long(port)}), L"");
    EXPECT_EQ(SimCalls("IC_ChangeSectorKey"), changes);
    EXPECT_EQ(SimState("ic_last_args"), lastArgs);

    const struct {
        const wchar_t* path;
        long calls;
        const char* seen;
    } cases[] = {
        {L"C:\\照片\\zp.bmp", 1, "C:\\照片\\zp.bmp"}, {nullptr, 0, "C:\\照片\\zp.bmp"}, {L"", 1, ""}};
    for (const auto& c : cases) {
        const long before = SimCalls("SetCardPhotoPath");
        VARIANT out;
        VariantInit(&out);
        ASSERT_EQ(CallMethod(control, kSetPhotoPath, &out, {a.Text(c.path)}), S_OK);
        EXPECT_EQ(out.vt, VT_EMPTY);
        EXPECT_EQ(SimCalls("SetCardPhotoPath") - before, c.calls);
        EXPECT_EQ(SimState("card_photo_path"), c.seen);
    }
}

// ---- Port search ----

std::string ReadBytes(const std::wstring& path) {
    std::string data;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<none>";
    char chunk[256];
    DWORD got = 0;
    while (ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got > 0) data.append(chunk, got);
    CloseHandle(h);
    return data;
}

void WriteBytes(const std::wstring& path, const std::string& data) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD put = 0;
    WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &put, nullptr);
    CloseHandle(h);
}

// Each case runs in a current folder of its own, the host's folder for the cache.
class PortSearchTest : public IcTest {
  protected:
    void SetUp() override {
        IcTest::SetUp();
        ASSERT_TRUE(ports.Ready());
        wchar_t here[MAX_PATH] = {};
        GetCurrentDirectoryW(MAX_PATH, here);
        previous = here;
        folder = StageDir() + L"port_search\\";
        CreateDirectoryW(folder.c_str(), nullptr);
        ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
        Clear();
    }
    void TearDown() override {
        Clear();
        SetCurrentDirectoryW(previous.c_str());
        RemoveDirectoryW(folder.c_str());
        IcTest::TearDown();
    }
    void Clear() {
        const std::wstring cache = folder + L"config.ini";
        SetFileAttributesW(cache.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(cache.c_str());
        RemoveDirectoryW(cache.c_str());
    }
    // The ports probed by the calls since the last Probed().
    std::string Probed() {
        const std::string all = SimState("ic_probed_ports");
        std::string fresh = all.substr(std::min(seen, all.size()));
        seen = all.size();
        if (!fresh.empty() && fresh[0] == ',') fresh.erase(0, 1);
        return fresh;
    }
    long FindPort() { return CallLongWith(control, kFindPort, {}); }

    SerialPorts ports;
    std::wstring previous, folder;
    size_t seen = 0;
};

TEST_F(PortSearchTest, CacheHitMissAndNoAnswer) {
    const std::string seven = "7\0\0\0\0\0\0\0\0\0"s;
    const std::string foreign = "[Settings]\r\nLanguage=2\r\n"s;
    const struct {
        const char* what;
        const char* cache;  // null: no file
        std::string cacheBytes;
        const char* answering;
        long found;
        const char* probed;
        std::string after;
    } cases[] = {
        {"hit", "file", seven, "7,12", 7, "7", seven},
        {"miss", "file", seven, "12", 12, "7,3,12", "12\0\0\0\0\0\0\0\0"s},
        {"no answer", "file", seven, "", 0, "7,3,12", seven},
        {"no cache yet", nullptr, "", "3", 3, "3", "3\0\0\0\0\0\0\0\0\0"s},
        {"empty cache probes port 0", "file", "", "12", 12, "0,3,12", "12\0\0\0\0\0\0\0\0"s},
        {"longer file read to its 10th byte", "file",
         "0000000003"
         "5\r\n"s,
         "3", 3, "3",
         "0000000003"
         "5\r\n"s},
        {"foreign config.ini left alone", "file", foreign, "12", 12, "0,3,12", foreign},
    };
    ports.Set({Port(L"\\Device\\Serial0", L"COM3"), Port(L"\\Device\\Serial1", L"COM12")});
    const std::wstring cache = folder + L"config.ini";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Clear();
        if (c.cache) WriteBytes(cache, c.cacheBytes);
        SetSimulator({{"ic_ports", c.answering}});
        Probed();
        EXPECT_EQ(FindPort(), c.found);
        EXPECT_EQ(Probed(), c.probed);
        EXPECT_EQ(ReadBytes(cache), c.after);
    }
}

TEST_F(PortSearchTest, ACacheThatCannotBeWrittenOnlyLosesTheCaching) {
    ports.Set({Port(L"\\Device\\Serial0", L"COM3"), Port(L"\\Device\\Serial1", L"COM12")});
    SetSimulator({{"ic_ports", "12"}});
    const std::wstring cache = folder + L"config.ini";

    // A folder in the cache's place: every call scans and finds the port.
    ASSERT_TRUE(CreateDirectoryW(cache.c_str(), nullptr));
    Probed();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(FindPort(), 12);
        EXPECT_EQ(Probed(), "3,12");
    }
    Clear();

    // A read-only cache counts as absent and stays as it is.
    WriteBytes(cache, "3\0\0\0\0\0\0\0\0\0"s);
    ASSERT_TRUE(SetFileAttributesW(cache.c_str(), FILE_ATTRIBUTE_READONLY));
    SetSimulator({{"ic_ports", "3,12"}});
    Probed();
    EXPECT_EQ(FindPort(), 3);
    EXPECT_EQ(Probed(), "3");
    EXPECT_EQ(ReadBytes(cache), "3\0\0\0\0\0\0\0\0\0"s);
}

TEST_F(PortSearchTest, ThePortListEndsAtANameTooLongForTenBytes) {
    const BYTE tenBytes[] = {'C', 'O', 'M', '1', '2', '3', '4', '5', '6', '7'};
    const struct {
        const char* what;
        std::vector<RegValue> values;
        const char* answering;
        long found;
        const char* probed;
    } cases[] = {
        {"nine characters",
         {Port(L"a", L"COM3"), Port(L"b", L"COM123456"), Port(L"c", L"COM12")},
         "12",
         12,
         "3,123456,12"},
        {"ten characters",
         {Port(L"a", L"COM3"), Port(L"b", L"COM1234567"), Port(L"c", L"COM12")},
         "12",
         0,
         "3"},
        {"ten bytes without a NUL",
         {Port(L"a", L"COM3"),
          {L"b", REG_BINARY, std::vector<BYTE>(tenBytes, tenBytes + 10)},
          Port(L"c", L"COM12")},
         "12",
         0,
         "3"},
        {"short name", {Port(L"a", L"COM"), Port(L"b", L"COM5")}, "5", 5, "0,5"},
        {"no ports", {}, "any", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Clear();
        ports.Set(c.values);
        SetSimulator({{"ic_ports", c.answering}});
        Probed();
        EXPECT_EQ(FindPort(), c.found);
        EXPECT_EQ(Probed(), c.probed);
    }
}

// A polling read holds the module-wide lock for the whole read; IC members on
// the container's thread, the port search's probes included, wait for it
// rather than call the SDK meanwhile.
TEST_F(PortSearchTest, MembersNeverCallTheSdkWhileAPollingReadIsUnderWay) {
    Args a;
    ports.Set({Port(L"\\Device\\Serial0", L"COM3")});
    SetSimulator({{"read_delay_ms", "150"}});
    const long overlaps = std::stol(SimState("overlapped_calls"));
    const long reads = SimCalls("Read_Content");
    VARIANT began;
    VariantInit(&began);
    ASSERT_EQ(CallMethod(control, kBeginReadCard, &began), S_OK);
    ASSERT_EQ(began.boolVal, VARIANT_TRUE);
    int calls = 0;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 1200) {
        unsigned long snr = 0;
        CallTextWith(control, kReadData,
                     {Long(1), Long(0), Long(1), Long(0), a.Text(kKey), Args::SerialRef(&snr)});
        CallLongWith(control, kSetVoice, {Long(1)});
        CallTextWith(control, kGetDevVersion, {Long(1)});
        CallMethod(control, kGetICSnr, nullptr, {Long(1)});
        CallLongWith(control, kFindPort, {});
        calls += 5;
    }
    ASSERT_EQ(CallMethod(control, kStopReadCard, nullptr), S_OK);
    EXPECT_GE(SimCalls("Read_Content") - reads, 2);
    EXPECT_GT(calls, 10);
    EXPECT_EQ(std::stol(SimState("overlapped_calls")), overlaps);
}

}  // namespace
}  // namespace ctltest
