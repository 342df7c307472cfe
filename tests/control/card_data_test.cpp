// Card data through the control, against the simulated reader SDK: every
// field, photo, card image and fingerprint member compared whole, the texts
// that are empty or fill their buffer, the output folder, and the lock a
// member shares with a polling read.
#include <gtest/gtest.h>

#include <objbase.h>
#include <ocidl.h>

#include <map>
#include <string>
#include <vector>

#include "control_test_util.h"
#include "sim_model.h"

namespace ctltest {
namespace {

#include "sim_images.inc"

constexpr DISPID kName = 1, kSex = 2, kNation = 3, kBorn = 4, kAddress = 5, kCardNo = 6, kIssuedAt = 7,
                 kEffectedDate = 8, kExpiredDate = 9, kPicture = 10, kCardReaderId = 11, kSamID = 14,
                 kGetBmpBase64 = 16, kExportV = 17, kExportH = 18, kCardV = 19, kCardH = 20,
                 kGetJpgBase64 = 35, kReadCardExt = 36, kPictureBmp = 37, kExportF = 39, kExportB = 40,
                 kCardF = 41, kCardB = 42, kPictureLen = 43, kPic = 44, kBeginReadCard = 45,
                 kStopReadCard = 46, kGetFPDataBase64 = 49, kFullName = 50, kFirstFeature = 51,
                 kSecondFeature = 52, kOutDir = 59, kEnName = 61, kCnName = 62, kPassNum = 63,
                 kVisaTimes = 64;

std::wstring Wide(const std::string& utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
    return w;
}

std::wstring Base64(const unsigned char* data, size_t size) {
    return Wide(termb_sim::Base64Encode(data, size));
}

std::wstring Feature(const std::vector<uint8_t>& data, size_t first) {
    return Base64(data.data() + first, 512);
}

VARIANT Text(const wchar_t* text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = text ? SysAllocString(text) : nullptr;
    return v;
}

class CardDataTest : public ControlTest {
  protected:
    // A BSTR result, property or method, that must be a string and never null.
    std::wstring Str(DISPID id, bool property = true) {
        VARIANT v;
        VariantInit(&v);
        HRESULT hr = property ? GetProp(control, id, &v) : CallMethod(control, id, &v);
        if (hr != S_OK || v.vt != VT_BSTR) return L"<failed " + std::to_wstring(id) + L">";
        if (!v.bstrVal) return L"<null " + std::to_wstring(id) + L">";
        std::wstring text(v.bstrVal, SysStringLen(v.bstrVal));
        VariantClear(&v);
        return text;
    }
    long Int(DISPID id, bool property = true) {
        VARIANT v;
        VariantInit(&v);
        HRESULT hr = property ? GetProp(control, id, &v) : CallMethod(control, id, &v);
        return hr == S_OK && v.vt == VT_I4 ? v.lVal : 0x7EEEEEEE;
    }
    // A read of the card the simulator is set to.
    void Read(const std::map<std::string, std::string>& sim, long code = 0) {
        SetSimulator(sim);
        ASSERT_EQ(CallLong(control, kReadCardExt), code);
    }
};

TEST_F(CardDataTest, EveryMemberGivesTheLastCardReadWhole) {
    const std::vector<uint8_t> bmp = termb_sim::MakeBmpPhoto(), fp = termb_sim::FingerprintData(1024);
    Read({{"en_name", "ZHANG SAN"},
          {"cn_name", "张三"},
          {"pass_num", "H12345678"},
          {"visa_times", "3"},
          {"sex_code", "2"}});
    const struct {
        DISPID id;
        bool property;
        std::wstring value;
    } texts[] = {
        {kName, true, L"王小明"},
        {kFullName, true, L"王小明"},
        {kSex, true, L"2"},
        {kNation, true, L"汉"},
        {kBorn, true, L"19900307"},
        {kAddress, true, L"北京市海淀区中关村南大街5号"},
        {kCardNo, true, L"110108199003072353"},
        {kIssuedAt, true, L"北京市公安局海淀分局"},
        {kEffectedDate, true, L"20200315"},
        {kExpiredDate, true, L"20400315"},
        {kCardReaderId, true, L"KV-SIM-0000000001"},
        {kSamID, true, L"05.01-20230815-0000123456-2079891234"},
        {kEnName, true, L"ZHANG SAN"},
        {kCnName, true, L"张三"},
        {kPassNum, true, L"H12345678"},
        {kPicture, true, Base64(kPhotoJpeg, sizeof kPhotoJpeg)},
        {kGetJpgBase64, false, Base64(kPhotoJpeg, sizeof kPhotoJpeg)},
        {kGetBmpBase64, false, Base64(bmp.data(), bmp.size())},
        {kPictureBmp, true, Base64(bmp.data(), bmp.size())},
        {kPic, true, StageDir() + L"zp.bmp"},
        {kGetFPDataBase64, false, Base64(fp.data(), fp.size())},
        {kFirstFeature, false, Feature(fp, 0)},
        {kSecondFeature, false, Feature(fp, 512)},
    };
    for (const auto& t : texts) EXPECT_EQ(Str(t.id, t.property), t.value) << "DISPID " << t.id;
    EXPECT_EQ(Int(kVisaTimes), 3);
    EXPECT_EQ(Int(kPictureLen), static_cast<long>(Str(kPicture).size()));

    // Card images: nothing until exported, then the SDK's JPEG.
    const struct {
        DISPID exporter, getter;
        const unsigned char* jpeg;
        size_t size;
    } images[] = {{kExportV, kCardV, kCardVJpeg, sizeof kCardVJpeg},
                  {kExportH, kCardH, kCardHJpeg, sizeof kCardHJpeg},
                  {kExportF, kCardF, kCardFJpeg, sizeof kCardFJpeg},
                  {kExportB, kCardB, kCardBJpeg, sizeof kCardBJpeg}};
    for (const auto& i : images) {
        EXPECT_EQ(Str(i.getter, false), L"") << "DISPID " << i.getter;
        EXPECT_EQ(Int(i.exporter, false), 1) << "DISPID " << i.exporter;
        EXPECT_EQ(Str(i.getter, false), Base64(i.jpeg, i.size)) << "DISPID " << i.getter;
    }
}

TEST_F(CardDataTest, ResultsOfTheSdkComeBackUnchanged) {
    const struct {
        const char* sexCode;
        const wchar_t* sex;
    } sexes[] = {{"1", L"1"}, {"0", L"0"}, {"-1", L"-1"}, {"-2147483648", L"-2147483648"}, {"9", L"9"}};
    for (const auto& s : sexes) {
        Read({{"sex_code", s.sexCode}});
        EXPECT_EQ(Str(kSex), s.sex);
    }
    Read({{"visa_times", "-4"}, {"export_result", "-7"}});
    EXPECT_EQ(Int(kVisaTimes), -4);
    for (DISPID exporter : {kExportV, kExportH, kExportF, kExportB}) EXPECT_EQ(Int(exporter, false), -7);
}

TEST_F(CardDataTest, MembersWithNothingFromTheSdkGiveEmptyStrings) {
    Read({{"card", "0"}}, -3);  // a failed read leaves the SDK without a card
    SetSimulator({{"reader", "0"}, {"card", "0"}});
    for (DISPID id : {kName, kNation, kBorn, kAddress, kCardNo, kIssuedAt, kEffectedDate, kExpiredDate,
                      kPicture, kCardReaderId, kSamID, kPictureBmp, kFullName, kEnName, kCnName, kPassNum})
        EXPECT_EQ(Str(id), L"") << "DISPID " << id;
    for (DISPID id : {kGetBmpBase64, kCardV, kCardH, kGetJpgBase64, kCardF, kCardB, kGetFPDataBase64,
                      kFirstFeature, kSecondFeature})
        EXPECT_EQ(Str(id, false), L"") << "DISPID " << id;
    EXPECT_EQ(Int(kPictureLen), 0);
    EXPECT_EQ(Str(kSex), L"0");
}

TEST_F(CardDataTest, PictureLenAsksTheSdkAgain) {
    Read({});
    const long calls = SimCalls("getJPGPhotoBase64");
    EXPECT_EQ(Int(kPictureLen), static_cast<long>(Base64(kPhotoJpeg, sizeof kPhotoJpeg).size()));
    EXPECT_EQ(SimCalls("getJPGPhotoBase64"), calls + 1);
    // A new card whose photo was not decoded: no photo text, so length 0.
    Read({{"photo_result", "0"}}, -4);
    EXPECT_EQ(Int(kPictureLen), 0);
    EXPECT_EQ(Str(kPicture), L"");
}

TEST_F(CardDataTest, TextsThatFillTheirBufferAreTakenToItsEnd) {
    const std::string longName(300, 'N'), longFolder(300, 'D');
    Read({{"fill_without_nul", "1"},
          {"name", longName},
          {"en_name", std::string(255, 'E')},
          {"fp_bytes", "1536"}});
    EXPECT_EQ(Str(kName), std::wstring(256, L'N'));
    EXPECT_EQ(Str(kEnName), std::wstring(255, L'E'));
    // 1536 bytes are 2048 characters: the whole buffer, and both features.
    const std::vector<uint8_t> fp = termb_sim::FingerprintData(1536);
    EXPECT_EQ(Str(kGetFPDataBase64, false), Wide(termb_sim::Base64Encode(fp.data(), fp.size())));
    EXPECT_EQ(Str(kSecondFeature, false), Feature(fp, 512));

    VARIANT folder = Text(Wide(longFolder).c_str());
    ASSERT_EQ(PutProp(control, kOutDir, folder), S_OK);
    VariantClear(&folder);
    EXPECT_EQ(Str(kOutDir), std::wstring(256, L'D'));
}

TEST_F(CardDataTest, ReaderAndModuleIdsStopAt255Bytes) {
    // An SDK that writes past the 256 bytes these two are promised.
    const struct {
        std::string id;
        std::wstring shown;
    } cases[] = {{std::string(600, 'R'), std::wstring(255, L'R')},
                 {std::string(255, 'R'), std::wstring(255, L'R')},
                 {"KV-1", L"KV-1"},
                 {"", L""}};
    for (const auto& c : cases) {
        SetSimulator({{"fixed_text_limit", "1000"}, {"reader_id", c.id}, {"sam_id", c.id}});
        EXPECT_EQ(Str(kCardReaderId), c.shown) << c.id.size();
        EXPECT_EQ(Str(kSamID), c.shown) << c.id.size();
    }
}

TEST_F(CardDataTest, FingerprintFeatures) {
    const std::vector<uint8_t> fp = termb_sim::FingerprintData(2000);
    const std::string full = termb_sim::Base64Encode(fp.data(), 1024);
    const std::string zeros(1368, 'A');  // 1024 zero bytes
    const std::wstring zeroFeature = std::wstring(683, L'A') + L"=";
    const struct {
        const char* what;
        std::map<std::string, std::string> sim;
        std::wstring first, second;
    } cases[] = {
        {"1024 bytes", {{"fp_bytes", "1024"}}, Feature(fp, 0), Feature(fp, 512)},
        {"2000 bytes", {{"fp_bytes", "2000"}}, Feature(fp, 0), Feature(fp, 512)},
        {"1023 bytes", {{"fp_bytes", "1023"}}, Feature(fp, 0), L""},
        {"512 bytes", {{"fp_bytes", "512"}}, Feature(fp, 0), L""},
        {"511 bytes", {{"fp_bytes", "511"}}, L"", L""},
        {"no data", {{"fp_bytes", "0"}}, L"", L""},
        {"line break after 76", {{"fp_bytes", "1024"}, {"fp_line_length", "76"}}, L"", L""},
        {"foreign characters after the data",
         {{"fp_text", full + "!~ AAAA"}},
         Feature(fp, 0),
         Feature(fp, 512)},
        {"padding part-way",
         {{"fp_text", full.substr(0, 700) + "==" + full.substr(702)}},
         Feature(fp, 0),
         L""},
        // A last group of k characters gives k - 1 bytes: 510 bytes and 1 to 4 more characters.
        {"last group of 1", {{"fp_text", full.substr(0, 681)}}, L"", L""},
        {"last group of 2", {{"fp_text", full.substr(0, 682)}}, L"", L""},
        {"last group of 3", {{"fp_text", full.substr(0, 683)}}, Feature(fp, 0), L""},
        {"last group of 4", {{"fp_text", full.substr(0, 684)}}, Feature(fp, 0), L""},
        {"zeros", {{"fp_text", zeros}}, zeroFeature, zeroFeature},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Read(c.sim);
        const std::wstring first = Str(kFirstFeature, false), second = Str(kSecondFeature, false);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
        for (const std::wstring* f : {&first, &second}) {
            if (f->empty()) continue;
            EXPECT_EQ(f->size(), 684u);
            EXPECT_EQ(f->back(), L'=');
        }
    }
}

TEST_F(CardDataTest, OutDirGoesToTheSdkAndIsKeptAsWritten) {
    // Chinese text reaches the SDK in the ANSI code page and comes back whole.
    const std::wstring chinese = L"D:\\读卡\\输出";
    VARIANT v = Text(chinese.c_str());
    const long sets = SimCalls("SetOutDir");
    ASSERT_EQ(PutProp(control, kOutDir, v), S_OK);
    VariantClear(&v);
    EXPECT_EQ(SimCalls("SetOutDir"), sets + 1);
    EXPECT_EQ(Wide(SimState("out_dir")), chinese);
    EXPECT_EQ(Str(kOutDir), chinese);

    // A folder the reads can use (Wine here cannot make Chinese file names),
    // named without a trailing backslash: none is added.
    const std::wstring folder = StageDir() + L"card out";
    CreateDirectoryW(folder.c_str(), nullptr);
    DeleteFileW((folder + L"\\zp.bmp").c_str());
    v = Text(folder.c_str());
    ASSERT_EQ(PutProp(control, kOutDir, v), S_OK);
    VariantClear(&v);
    EXPECT_EQ(Wide(SimState("out_dir")), folder);
    EXPECT_EQ(Str(kOutDir), folder);
    IPersistStreamInit* persist = nullptr;
    ASSERT_EQ(control->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist)), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_OK);
    persist->Release();
    // pic stays in the control's folder.
    EXPECT_EQ(Str(kPic), StageDir() + L"zp.bmp");

    // Reading asks the SDK: another control's folder shows here too...
    IDispatch* other = NewControl();
    ASSERT_NE(other, nullptr);
    VARIANT elsewhere = Text(L"E:\\other\\");
    ASSERT_EQ(PutProp(other, kOutDir, elsewhere), S_OK);
    VariantClear(&elsewhere);
    EXPECT_EQ(Str(kOutDir), L"E:\\other\\");
    // ...and this control's next read hands its own folder over again.
    ASSERT_EQ(CallLong(control, kReadCardExt), 0);
    EXPECT_EQ(Wide(SimState("out_dir")), folder);
    EXPECT_EQ(Str(kOutDir), folder);
    EXPECT_NE(GetFileAttributesW((folder + L"\\zp.bmp").c_str()), INVALID_FILE_ATTRIBUTES);

    // An empty or absent text reaches the SDK as the empty text and is kept.
    for (const wchar_t* written : {L"", static_cast<const wchar_t*>(nullptr)}) {
        VARIANT empty = Text(written);
        ASSERT_EQ(PutProp(other, kOutDir, empty), S_OK);
        VariantClear(&empty);
        EXPECT_EQ(SimState("out_dir"), "");
        ASSERT_EQ(CallLong(other, kReadCardExt), 0);
        EXPECT_EQ(SimState("out_dir"), "");
    }
    other->Release();
}

TEST_F(CardDataTest, MembersWaitForAPollingReadToEnd) {
    // Every Read_Content of the polling thread sleeps inside the SDK; a member
    // called meanwhile must wait for the read rather than call the SDK then.
    Read({});
    SetSimulator({{"read_delay_ms", "150"}});
    const long before = std::stol("0" + SimState("overlapped_calls"));
    ASSERT_EQ(CallMethod(control, kBeginReadCard, nullptr), S_OK);
    const DWORD start = GetTickCount();
    int reads = 0;
    while (GetTickCount() - start < 1500) {
        EXPECT_EQ(Str(kName), L"王小明");
        EXPECT_EQ(Str(kFirstFeature, false), Feature(termb_sim::FingerprintData(1024), 0));
        ++reads;
    }
    ASSERT_EQ(CallMethod(control, kStopReadCard, nullptr), S_OK);
    EXPECT_GT(SimCalls("Read_Content"), 0);
    EXPECT_GT(reads, 2);
    EXPECT_EQ(std::stol("0" + SimState("overlapped_calls")), before);
}

}  // namespace
}  // namespace ctltest
