// One read at a time, against the simulated reader SDK: every result code and
// text of ReadCard and ReadCardExt, the reader check and the pass-through
// methods.
#include <gtest/gtest.h>

#include <objbase.h>

#include <map>
#include <string>

#include "control_test_util.h"

namespace ctltest {
namespace {

constexpr DISPID kListReaderCard = 12, kReadCard = 13, kIsRepeat = 15, kInitComm = 29, kReadContent = 32,
                 kGetBmpPhoto = 33, kReadCardExt = 36, kSetTransparentThreshold = 48, kCardType = 60,
                 kReadContentType = 65;

class ReadTest : public ControlTest {
  protected:
    long CardType() {
        VARIANT v;
        VariantInit(&v);
        return GetProp(control, kCardType, &v) == S_OK ? v.lVal : -99;
    }
};

struct Counts {
    std::map<std::string, long> at;
    Counts() {
        for (const char* fn :
             {"InitCommExt", "SetOutDir", "Authenticate", "Read_Content", "DecodeBmpPhoto", "CloseComm"})
            at[fn] = SimCalls(fn);
    }
    long Since(const std::string& fn) const { return SimCalls(fn) - at.at(fn); }
};

TEST_F(ReadTest, EveryResultOfAReadHasItsCodeAndText) {
    const struct {
        const char* what;
        std::map<std::string, std::string> sim;
        bool isRepeat;
        long contentType;
        long code;
        const wchar_t* text;
        long cardType;  // after the read
    } cases[] = {
        {"no reader", {{"reader", "0"}}, true, 1, -1, L"找不到设备", 0},
        {"no card, IsRepeat", {{"card", "0"}}, true, 1, -3, L"读卡失败", 0},
        {"no card, no IsRepeat", {{"card", "0"}}, false, 1, -2, L"认证失败，请重新放卡", 0},
        {"identity card", {}, true, 1, 0, L"0", 1},
        {"kind 2", {{"read_result", "2"}}, true, 2, 0, L"0", 2},
        {"kind 3", {{"read_result", "3"}}, false, 3, 0, L"0", 3},
        {"content read fails", {{"read_result", "0"}}, true, 1, -3, L"读卡失败", 0},
        {"photo not decoded",
         {{"read_result", "2"}, {"photo_result", "0"}},
         true,
         1,
         -4,
         L"解析身份证照片失败",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IDispatch* fresh = NewControl();
        ASSERT_NE(fresh, nullptr);
        control->Release();
        control = fresh;
        SetSimulator(c.sim);
        ASSERT_EQ(PutProp(control, kIsRepeat, Bool(c.isRepeat)), S_OK);
        ASSERT_EQ(PutProp(control, kReadContentType, Long(c.contentType)), S_OK);

        Counts before;
        const DWORD start = GetTickCount();
        EXPECT_EQ(CallLong(control, kReadCardExt), c.code);
        const DWORD elapsed = GetTickCount() - start;
        EXPECT_EQ(CallText(control, kReadCard), c.text);
        EXPECT_EQ(CardType(), c.cardType);

        EXPECT_EQ(before.Since("InitCommExt"), 2);
        EXPECT_GE(before.Since("SetOutDir"), 2);  // also before every Read_Content
        EXPECT_EQ(before.Since("CloseComm"), c.code == -1 ? 0 : 2);
        if (c.code == -2) {
            EXPECT_EQ(before.Since("Read_Content"), 0);
        }
        if (c.code == -3) {
            EXPECT_GE(elapsed, 990u);  // Read_Content retried for a second
            EXPECT_GT(before.Since("Read_Content"), 2);
        }
        if (c.code == 0 || c.code == -4) {
            EXPECT_EQ(before.Since("Read_Content"), 2);
            EXPECT_EQ(SimState("read_content_type"), std::to_string(c.contentType));
        }
        EXPECT_EQ(before.Since("DecodeBmpPhoto"), c.code == 0 || c.code == -4 ? 2 : 0);
    }
}

TEST_F(ReadTest, ReadsPassTheControlsFolderToTheSdk) {
    wchar_t folder[MAX_PATH];
    ASSERT_EQ(CallLong(control, kReadCardExt), 0);
    std::wstring stage = StageDir();
    MultiByteToWideChar(CP_UTF8, 0, SimState("out_dir").c_str(), -1, folder, MAX_PATH);
    EXPECT_EQ(std::wstring(folder), stage);
}

TEST_F(ReadTest, ListReaderCardOpensAsksAndCloses) {
    const struct {
        std::map<std::string, std::string> sim;
        long result;
        long closes;
    } cases[] = {{{{"reader", "0"}}, 0, 0},
                 {{{"sam_status", "0"}}, -1, 1},
                 {{{"sam_status", "2"}}, -1, 1},
                 {{}, 1, 1}};
    for (const auto& c : cases) {
        SetSimulator(c.sim);
        Counts before;
        EXPECT_EQ(CallLong(control, kListReaderCard), c.result);
        EXPECT_EQ(before.Since("CloseComm"), c.closes);
    }
}

TEST_F(ReadTest, PassThroughMethodsHandTheirArgumentsToTheSdk) {
    VARIANT out;
    VariantInit(&out);
    ASSERT_EQ(CallMethod(control, kInitComm, &out, {Long(1001)}), S_OK);
    EXPECT_EQ(out.lVal, 1);
    EXPECT_EQ(SimState("init_comm_port"), "1001");

    VARIANT r, g, b;
    r.vt = g.vt = b.vt = VT_UI1;
    r.bVal = 10;
    g.bVal = 200;
    b.bVal = 255;
    ASSERT_EQ(CallMethod(control, kSetTransparentThreshold, nullptr, {r, g, b}), S_OK);
    EXPECT_EQ(SimState("transparent_threshold"), "10,200,255");

    // Read_Content keeps a card kind 1 to 3 as CardType, and nothing else.
    SetSimulator({{"read_result", "3"}});
    ASSERT_EQ(CallLong(control, 30), 1001);  // InitCommExt
    ASSERT_EQ(CallMethod(control, kReadContent, &out, {Long(2)}), S_OK);
    EXPECT_EQ(out.lVal, 3);
    EXPECT_EQ(SimState("read_content_type"), "2");
    SetSimulator({{"read_result", "7"}});
    ASSERT_EQ(CallMethod(control, kReadContent, &out, {Long(1)}), S_OK);
    EXPECT_EQ(out.lVal, 7);
    EXPECT_EQ(CardType(), 3);

    // An absent path reaches the SDK as the empty text.
    VARIANT none;
    none.vt = VT_BSTR;
    none.bstrVal = nullptr;
    const long photos = SimCalls("GetBmpPhoto");
    ASSERT_EQ(CallMethod(control, kGetBmpPhoto, &out, {none}), S_OK);
    EXPECT_EQ(SimCalls("GetBmpPhoto"), photos + 1);
    EXPECT_EQ(CallLong(control, 47), 1);  // CloseComm
}

}  // namespace
}  // namespace ctltest
