// The simulated termb.dll as its users meet it: exports by name and ordinal,
// the import library, the sample card, settings changed between calls, the
// photo files, card images, IC-card memory and what it reports back.
#include <windows.h>

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "sim_model.h"
#include "termb.h"

namespace {

using termb_sim::Settings;

// Shared output buffer for Text and for the capture-free lambdas of the import-library test; 1 <<
// 20 is 1048576 bytes, the size Text hands every getter.
char g_buf[1 << 20];
// Serial-number target for the IC calls in the import-library test, whose results are not checked.
uint32_t g_snr;

// Returns the folder of the running executable with its trailing backslash, where the fixture
// writes termb_sim.ini. With no backslash in the path, find_last_of gives npos, npos + 1 wraps to
// 0, and the result is empty.
std::string ExeFolder() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string p = path;
    return p.substr(0, p.find_last_of('\\') + 1);
}

// Decodes with the standard alphabet and stops at the first character outside the 64, so "="
// padding and anything after it end the output. Example "YQ==": Y is 24 and Q is 16, so acc
// becomes 24 << 6 | 16 = 1552 with 12 bits; 4 bits remain and 1552 >> 4 = 97, the byte 'a'; then
// "=" stops the loop.
std::vector<uint8_t> Base64Decode(const std::string& text) {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // For a NUL, strchr would find the alphabet's own terminator, so a NUL is mapped to null
        // here and ends decoding instead of adding a 64th value.
        const char* at = c ? std::strchr(alphabet, c) : nullptr;
        if (!at) break;
        // acc is never masked; old high bits shift out of the 32. That does not matter, because at
        // most bits + 8 low bits are ever read.
        acc = acc << 6 | uint32_t(at - alphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(acc >> bits));
        }
    }
    return out;
}

// Reads the whole file in 4096-byte chunks; a file that cannot be opened gives an empty vector,
// the same as an empty file.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::vector<uint8_t> data;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return data;
}

bool FileExists(const std::string& path) {
    // True for any existing path, folders included.
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Decodes a JPEG fully; false when libjpeg refuses it.
struct JpegError {
    // mgr is the first member, so the jpeg_error_mgr pointer that libjpeg hands to error_exit is
    // also the address of the JpegError holding the jump buffer.
    jpeg_error_mgr mgr;
    jmp_buf jump;
};
bool DecodeJpeg(const std::vector<uint8_t>& data, int* width, int* height) {
    jpeg_decompress_struct info;
    JpegError err;
    info.err = jpeg_std_error(&err.mgr);
    // libjpeg's default error_exit ends the process; this one jumps back to the setjmp below, so a
    // bad image turns into false. The lambda captures nothing, so it converts to the plain
    // function pointer the field needs.
    err.mgr.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
    // Nonzero only when error_exit jumped here; the decompressor is destroyed before failure is
    // reported.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    // One scanline of room; every row is read into it and dropped, so success means libjpeg
    // accepted the whole image, not only its header.
    std::vector<uint8_t> row(size_t(info.output_width) * info.output_components);
    while (info.output_scanline < info.output_height) {
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&info, &r, 1);
    }
    *width = int(info.output_width);
    *height = int(info.output_height);
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// Clears the whole buffer first, so the returned text ends at a NUL even when the getter writes
// nothing; the result is everything up to the first NUL.
std::string Text(int(TERMB_API* getter)(char*, int)) {
    std::memset(g_buf, 0, sizeof g_buf);
    getter(g_buf, sizeof g_buf);
    return g_buf;
}

class TermbSim : public ::testing::Test {
  protected:
    std::string folder_ = ExeFolder();
    // Each test starts from default settings and with the reader closed, whatever the test before
    // it left behind.
    void SetUp() override {
        DeleteFileA((folder_ + "termb_sim.ini").c_str());
        CloseComm();
    }
    void TearDown() override { DeleteFileA((folder_ + "termb_sim.ini").c_str()); }
    // A failing ASSERT inside this helper returns from Configure only; the test itself goes on.
    void Configure(const Settings& s) {
        ASSERT_TRUE(termb_sim::WriteSettingsFile(folder_ + "termb_sim.ini", s));
    }
    // Reads the DLL's report file into the same key-value Settings type used for configuration.
    Settings State() { return termb_sim::ReadSettingsFile(folder_ + "termb_sim_state.txt"); }
    // Opens the reader and reads the card lying on it.
    int ReadCard() {
        // -100 and -200 mark a failed open or authentication, so they cannot be confused with what
        // Read_Content returns. The reader is closed afterwards, and the card data stays for the
        // getters.
        if (InitCommExt() <= 0) return -100;
        int r = Authenticate() == 1 ? Read_Content(1) : -200;
        CloseComm();
        return r;
    }
};

TEST_F(TermbSim, ExportsEveryNameUndecoratedAndEachOrdinalReachesItsName) {
    HMODULE dll = GetModuleHandleA("termb.dll");
    ASSERT_NE(dll, nullptr);
    std::set<std::string> names;
// X-macro callbacks: each list macro below applies the given macro to every entry, here adding its
// name to the set.
#define NAME(n) names.insert(#n);
#define ORDINAL_NAME(n, ord) names.insert(#n);
    TERMB_SERVICE_ENTRY_POINTS(NAME)
    TERMB_CONTROL_NAMES(NAME)
    TERMB_CONTROL_ORDINALS(ORDINAL_NAME)
    EXPECT_EQ(names.size(), 48u);
    for (const std::string& n : names) EXPECT_NE(GetProcAddress(dll, n.c_str()), nullptr) << n;

    int service = 0, ordinals = 0;
#define COUNT_SERVICE(n) ++service;
// MAKEINTRESOURCEA turns the ordinal into the form that GetProcAddress looks up by number; that
// address must equal the one found by the name.
#define CHECK_ORDINAL(n, ord)                                                      \
    ++ordinals;                                                                    \
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(dll, MAKEINTRESOURCEA(ord))), \
              reinterpret_cast<void*>(GetProcAddress(dll, #n)))                    \
        << #n << " @" << ord;
    TERMB_SERVICE_ENTRY_POINTS(COUNT_SERVICE)
    TERMB_CONTROL_ORDINALS(CHECK_ORDINAL)
    EXPECT_EQ(service, TERMB_SERVICE_ENTRY_POINT_COUNT);
    EXPECT_EQ(ordinals, 40);

    // The variant for binding failures lacks only HIDVoice.
    HMODULE incomplete =
        LoadLibraryExA((folder_ + "incomplete\\termb.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(incomplete, nullptr);
    // Loaded from its full path, the second file is a separate module from the termb.dll already
    // in the process.
    EXPECT_NE(incomplete, dll);
    for (const std::string& n : names) {
        EXPECT_EQ(GetProcAddress(incomplete, n.c_str()) == nullptr, n == "HIDVoice") << n;
    }
    FreeLibrary(incomplete);
}

// Calls every import of the control through the import library; the DLL counts
// calls by the name of the function that ran, so a wrong ordinal shows.
TEST_F(TermbSim, ImportLibraryCallsReachTheFunctionOfTheirName) {
    // Each entry pairs the counter name with a call through the import library; the argument
    // values do not matter, only that the call runs once.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"InitComm", [] { InitComm(1); }},
        {"InitCommExt", [] { InitCommExt(); }},
        {"CloseComm", [] { CloseComm(); }},
        {"Authenticate", [] { Authenticate(); }},
        {"Read_Content", [] { Read_Content(1); }},
        {"GetSAMID", [] { GetSAMID(g_buf); }},
        {"GetReaderID", [] { GetReaderID(g_buf); }},
        {"GetBmpPhoto", [] { GetBmpPhoto(""); }},
        {"GetSAMStatus", [] { GetSAMStatus(); }},
        {"ExportCardImageV", [] { ExportCardImageV(); }},
        {"ExportCardImageH", [] { ExportCardImageH(); }},
        {"ExportCardImageF", [] { ExportCardImageF(); }},
        {"ExportCardImageB", [] { ExportCardImageB(); }},
        {"SetOutDir", [] { SetOutDir(""); }},
        {"getOutDir", [] { getOutDir(g_buf, 256); }},
        {"SetCardPhotoPath", [] { SetCardPhotoPath(""); }},
        {"getSexCode", [] { getSexCode(); }},
        {"getBirthdate", [] { getBirthdate(g_buf, 256); }},
        {"getAddress", [] { getAddress(g_buf, 256); }},
        {"getIDNum", [] { getIDNum(g_buf, 256); }},
        {"getIssue", [] { getIssue(g_buf, 256); }},
        {"getEffectedDate", [] { getEffectedDate(g_buf, 256); }},
        {"getExpiredDate", [] { getExpiredDate(g_buf, 256); }},
        {"getBMPPhotoBase64", [] { getBMPPhotoBase64(g_buf, 256); }},
        {"getJPGPhotoBase64", [] { getJPGPhotoBase64(g_buf, 256); }},
        {"getJPGCardBase64V", [] { getJPGCardBase64V(g_buf, 256); }},
        {"getJPGCardBase64H", [] { getJPGCardBase64H(g_buf, 256); }},
        {"getJPGCardBase64F", [] { getJPGCardBase64F(g_buf, 256); }},
        {"getJPGCardBase64B", [] { getJPGCardBase64B(g_buf, 256); }},
        {"getNation", [] { getNation(g_buf, 256); }},
        {"getName", [] { getName(g_buf, 256); }},
        {"HIDVoice", [] { HIDVoice(0); }},
        {"IC_SetDevNum", [] { IC_SetDevNum(99, "", 0); }},
        {"IC_GetDevNum", [] { IC_GetDevNum(99, g_buf, 256); }},
        {"IC_GetDevVersion", [] { IC_GetDevVersion(99, g_buf, 256); }},
        {"IC_WriteData", [] { IC_WriteData(99, 0, 0, 0, "", "", 0, &g_snr); }},
        {"IC_ReadData", [] { IC_ReadData(99, 0, 0, 0, "", g_buf, 256, &g_snr); }},
        {"IC_GetICSnr", [] { IC_GetICSnr(99, &g_snr); }},
        {"IC_GetIDSnr", [] { IC_GetIDSnr(99, g_buf, 256); }},
        {"DecodeBmpPhoto", [] { DecodeBmpPhoto(); }},
        {"SetTransparentThreshold", [] { SetTransparentThreshold(1, 2, 3); }},
        {"IC_ChangeSectorKey", [] { IC_ChangeSectorKey(99, 0, 0, "", ""); }},
        {"getFPDataBase64", [] { getFPDataBase64(g_buf, 256); }},
        {"getEnName", [] { getEnName(g_buf, 256); }},
        {"getCnName", [] { getCnName(g_buf, 256); }},
        {"getPassNum", [] { getPassNum(g_buf, 256); }},
        {"getVisaTimes", [] { getVisaTimes(); }},
    };
    EXPECT_EQ(sizeof calls / sizeof calls[0], 47u);
    // Only port 1 is listed, so the IC calls on port 99 fail; each must still raise its counter.
    Configure({{"ic_ports", "1"}});
    for (const auto& c : calls) {
        std::string key = std::string("calls.") + c.first;
        // atol gives 0 for an empty value, so a counter the state file does not hold yet counts
        // from 0.
        long before = std::atol(State()[key].c_str());
        c.second();
        // Exactly one more: a call that reached another function would raise a different counter
        // and leave this one unchanged.
        EXPECT_EQ(std::atol(State()[key].c_str()), before + 1) << c.first;
    }
}

TEST_F(TermbSim, WithoutSettingsASampleCardIsReadAndKeptAfterClose) {
    // The GBK byte strings below match only when the ANSI code page is 936.
    ASSERT_EQ(GetACP(), 936u) << "run under code page 936";
    ASSERT_GT(InitCommExt(), 0);
    EXPECT_EQ(GetSAMStatus(), 1);
    EXPECT_EQ(Authenticate(), 1);
    ASSERT_EQ(Read_Content(1), 1);
    EXPECT_EQ(CloseComm(), 1);

    EXPECT_EQ(Text(getName), "\xCD\xF5\xD0\xA1\xC3\xF7");  // 王小明 in GBK
    EXPECT_EQ(Text(getSex), "\xC4\xD0");                   // 男
    EXPECT_EQ(Text(getNation), "\xBA\xBA");                // 汉
    EXPECT_EQ(Text(getIDNum), "110108199003072353");
    EXPECT_EQ(Text(getBirthdate), "19900307");
    EXPECT_FALSE(Text(getAddress).empty());
    EXPECT_FALSE(Text(getIssue).empty());
    EXPECT_EQ(Text(getEffectedDate), "20200315");
    EXPECT_EQ(Text(getExpiredDate), "20400315");
    EXPECT_EQ(getSexCode(), 1);
    // The fingerprint text must decode to the model's 1024-byte fingerprint; the local decoder
    // stops at any "=" padding.
    EXPECT_EQ(Base64Decode(Text(getFPDataBase64)), termb_sim::FingerprintData(1024));
    // GetSAMID and GetReaderID take no size, so the buffer has the fixed size the header declares.
    char id[TERMB_FIXED_TEXT_SIZE] = {};
    EXPECT_EQ(GetSAMID(id), 1);
    EXPECT_GT(std::strlen(id), 0u);
    EXPECT_EQ(GetReaderID(id), 1);
    EXPECT_GT(std::strlen(id), 0u);
}

TEST_F(TermbSim, SettingsTakeEffectAtTheNextCall) {
    // In every row a successful open returns 1001, and once opening fails the later calls all
    // return 0. The empty settings of the last row bring back the sample card, so a setting lasts
    // only while it stays in the file.
    struct Case {
        const char* what;
        Settings settings;
        int open, samStatus, authenticate, read;
        const char* name;  // GBK; null: no card data
    } cases[] = {
        {"no reader", {{"reader", "0"}}, 0, 0, 0, 0, nullptr},
        {"open fails", {{"init_result", "-3"}}, -3, 0, 0, 0, nullptr},
        {"module not ready", {{"sam_status", "2"}}, 1001, 2, 1, 1, "\xCD\xF5\xD0\xA1\xC3\xF7"},
        {"no card", {{"card", "0"}}, 1001, 1, 0, 0, nullptr},
        {"read fails", {{"read_result", "-5"}}, 1001, 1, 1, -5, nullptr},
        {"kind 3, own name", {{"read_result", "3"}, {"name", "李四"}}, 1001, 1, 1, 3, "\xC0\xEE\xCB\xC4"},
        {"sample card again", {}, 1001, 1, 1, 1, "\xCD\xF5\xD0\xA1\xC3\xF7"},
    };
    for (const Case& c : cases) {
        Configure(c.settings);
        // All four calls run in every row, even after an earlier one fails, so calls on a reader
        // that is not open are checked too.
        EXPECT_EQ(InitCommExt(), c.open) << c.what;
        EXPECT_EQ(GetSAMStatus(), c.samStatus) << c.what;
        EXPECT_EQ(Authenticate(), c.authenticate) << c.what;
        EXPECT_EQ(Read_Content(1), c.read) << c.what;
        CloseComm();
        // 300 bytes of 'x' reach past the 256 passed to getName; EXPECT_STREQ against "" then
        // shows that a getter with no data still wrote a NUL at the start.
        std::memset(g_buf, 'x', 300);
        // 1 with card data, 0 without.
        EXPECT_EQ(getName(g_buf, 256), c.name ? 1 : 0) << c.what;
        EXPECT_STREQ(g_buf, c.name ? c.name : "") << c.what;  // a failed read clears the card
    }
}

// The settings file is read again only when it changed; rewrites of the
// same size in quick succession must still count.
TEST_F(TermbSim, QuickRewritesOfTheSameSizeTakeEffect) {
    // The reader stays open across all 20 rewrites, so only the card setting changes between
    // calls.
    InitCommExt();
    for (int i = 0; i < 20; ++i) {
        Configure({{"card", i % 2 ? "1" : "0"}});
        // Authenticate gives 1 with a card and 0 without, so i % 2 is also the expected result: i
        // = 0 writes "0" and expects 0, and i = 1 writes "1" and expects 1.
        EXPECT_EQ(Authenticate(), i % 2) << i;
    }
    CloseComm();
}

TEST_F(TermbSim, StateFileCanBeTurnedOff) {
    // The first call makes sure the counter exists and is above 0.
    GetSAMStatus();
    const long before = std::atol(State()["calls.GetSAMStatus"].c_str());
    ASSERT_GT(before, 0);
    Configure({{"write_state", "0"}});
    GetSAMStatus();
    GetSAMStatus();
    EXPECT_EQ(std::atol(State()["calls.GetSAMStatus"].c_str()), before);
    Configure({});
    // This call is written out again; its count includes the two calls made while writing was off,
    // hence before + 3.
    GetSAMStatus();
    EXPECT_EQ(std::atol(State()["calls.GetSAMStatus"].c_str()), before + 3);  // counted all along
}

TEST_F(TermbSim, ReadDelayAndUnopenedReader) {
    // SetUp closed the reader, so reading without an open reader gives 0.
    EXPECT_EQ(Read_Content(1), 0);  // reader not open
    Configure({{"read_delay_ms", "150"}});
    ASSERT_GT(InitCommExt(), 0);
    DWORD start = GetTickCount();
    EXPECT_EQ(Read_Content(1), 1);
    // 140 rather than 150 leaves room for the coarse resolution of GetTickCount.
    EXPECT_GE(GetTickCount() - start, 140u);
    EXPECT_EQ(State()["read_content_type"], "1");
}

TEST_F(TermbSim, GettersStayWithinTheirSize) {
    ASSERT_EQ(ReadCard(), 1);
    // The export gives getJPGCardBase64V text to cut short.
    ASSERT_EQ(ExportCardImageV(), 1);
    // size is what the getter is told, and expectLength is the strlen it must leave: one less than
    // size when the text is longer. For example, the 18-digit ID number gives 17 with 18 bytes and
    // all 18 with 19; the 6-byte name gives 2 with 3 bytes and none with 1.
    struct Case {
        const char* what;
        // std::function holds both the plain getters and the lambdas that add the IC port
        // argument.
        std::function<int(char*, int)> get;
        int size;
        size_t expectLength;
    } cases[] = {
        {"name, 3 bytes", getName, 3, 2},
        {"name, 1 byte", getName, 1, 0},
        {"name, 0 bytes", getName, 0, 0},
        {"ID number, 18 bytes", getIDNum, 18, 17},
        {"ID number, 19 bytes", getIDNum, 19, 18},
        {"card image, 10 bytes", getJPGCardBase64V, 10, 9},
        {"fingerprint, 100 bytes", getFPDataBase64, 100, 99},
        {"out dir, 2 bytes", getOutDir, 2, 1},
        {"IDSnr, 17 bytes", [](char* b, int n) { return IC_GetIDSnr(1, b, n); }, 17, 16},
        {"device version, 4 bytes", [](char* b, int n) { return IC_GetDevVersion(1, b, n); }, 4, 3},
    };
    for (const Case& c : cases) {
        char buf[256];
        std::memset(buf, 'x', sizeof buf);
        // Keeps at least one guard byte after the size inside buf.
        ASSERT_LT(c.size + 1, int(sizeof buf)) << c.what;
        // Writing at buf + 1 leaves buf[0] as a guard against writes before the start.
        c.get(buf + 1, c.size);
        EXPECT_EQ(buf[0], 'x') << c.what;
        // A size of 0 must leave even the first byte untouched.
        if (c.size == 0) {
            EXPECT_EQ(buf[1], 'x') << c.what;
            continue;
        }
        EXPECT_EQ(std::strlen(buf + 1), c.expectLength) << c.what;
        // The byte right after the given size must stay 'x', so the NUL falls within the size.
        EXPECT_EQ(buf[1 + c.size], 'x') << c.what;
    }
}

TEST_F(TermbSim, PhotoFilesAreWrittenAsBmp) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    // One folder per process: the win32 and win64 runs share the Wine prefix.
    std::string work = std::string(temp) + "termb_sim_photo_" + std::to_string(GetCurrentProcessId()) + "\\";
    std::string out = work + "out\\";
    CreateDirectoryA(work.c_str(), nullptr);
    CreateDirectoryA(out.c_str(), nullptr);
    // Files left from an earlier run would throw off the FileExists checks.
    DeleteFileA((work + "zp.bmp").c_str());
    DeleteFileA((out + "zp.bmp").c_str());
    char previous[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, previous);
    // The photo file name is relative, so zp.bmp and xp.wlt are expected in the current folder,
    // which is the work folder from here on.
    ASSERT_TRUE(SetCurrentDirectoryA(work.c_str()));

    // read_result 0 makes ReadCard return 0.
    Configure({{"read_result", "0"}});
    EXPECT_EQ(ReadCard(), 0);
    EXPECT_EQ(GetBmpPhoto("xp.wlt"), 0);  // a failed read leaves no photo
    EXPECT_FALSE(FileExists(work + "zp.bmp"));
    Configure({});
    ASSERT_EQ(ReadCard(), 1);
    EXPECT_EQ(Text(getBMPPhotoBase64), "");  // not decoded yet
    // A successful decode writes zp.bmp with exactly the model's bytes and also leaves xp.wlt in
    // the folder.
    EXPECT_EQ(GetBmpPhoto("xp.wlt"), 1);
    std::vector<uint8_t> bmp = ReadFileBytes(work + "zp.bmp");
    EXPECT_EQ(bmp, termb_sim::MakeBmpPhoto());
    EXPECT_TRUE(FileExists(work + "xp.wlt"));
    // The base64 text holds the same bytes as the file.
    EXPECT_EQ(Base64Decode(Text(getBMPPhotoBase64)), bmp);
    std::string jpeg = Text(getJPGPhotoBase64);
    EXPECT_LT(jpeg.size(), 16384u);  // the control's buffer
    int w = 0, h = 0;
    // The JPEG must decode in full and keep the photo's width and height.
    EXPECT_TRUE(DecodeJpeg(Base64Decode(jpeg), &w, &h));
    EXPECT_EQ(w, termb_sim::kPhotoWidth);
    EXPECT_EQ(h, termb_sim::kPhotoHeight);

    SetOutDir(out.substr(0, out.size() - 1).c_str());  // without its backslash
    // DecodeBmpPhoto puts zp.bmp into the output folder, adding the separator that the set path
    // lacks.
    EXPECT_EQ(DecodeBmpPhoto(), 1);
    EXPECT_EQ(ReadFileBytes(out + "zp.bmp"), bmp);

    // Removed so that the next check sees only what the failing call writes.
    DeleteFileA((work + "zp.bmp").c_str());
    // Settings changed after the read still apply: photo_result 0 makes GetBmpPhoto fail and write
    // no zp.bmp, although the card was read.
    Configure({{"photo_result", "0"}});
    EXPECT_EQ(GetBmpPhoto("xp.wlt"), 0);
    EXPECT_FALSE(FileExists(work + "zp.bmp"));
    // The output folder and the current folder are put back before cleanup, since Windows does not
    // remove a folder that is not empty or is a process's current folder.
    SetOutDir("");
    SetCurrentDirectoryA(previous);
    for (const std::string& f : {out + "zp.bmp", work + "xp.wlt", work + "zp.bmp"}) {
        DeleteFileA(f.c_str());
    }
    RemoveDirectoryA(out.c_str());
    RemoveDirectoryA(work.c_str());
}

TEST_F(TermbSim, CardImagesAreJpegsOnceExported) {
    ASSERT_EQ(ReadCard(), 1);
    // Export functions and getters are paired by index: V, H, F, B.
    int(TERMB_API * exports[])() = {ExportCardImageV, ExportCardImageH, ExportCardImageF, ExportCardImageB};
    int(TERMB_API * getters[])(char*, int) = {getJPGCardBase64V, getJPGCardBase64H, getJPGCardBase64F,
                                              getJPGCardBase64B};
    std::set<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        // There is no image text before its export, even after a successful read.
        EXPECT_EQ(Text(getters[i]), "") << i;
        ASSERT_EQ(exports[i](), 1) << i;
        std::string text = Text(getters[i]);
        int w = 0, h = 0;
        EXPECT_TRUE(DecodeJpeg(Base64Decode(text), &w, &h)) << i;
        EXPECT_GT(w * h, 0) << i;
        seen.insert(text);
    }
    // Four distinct texts mean each export gives its own image.
    EXPECT_EQ(seen.size(), 4u);

    // After a fresh read with export_result 0, ExportCardImageH fails and getJPGCardBase64H has no
    // text, even though an H image was exported before.
    Configure({{"export_result", "0"}});
    ASSERT_EQ(ReadCard(), 1);
    EXPECT_EQ(ExportCardImageH(), 0);
    EXPECT_EQ(Text(getJPGCardBase64H), "");
}

TEST_F(TermbSim, IcCardMemoryKeysPortsAndSerial) {
    // Ports 3 and 12 answer. The serial 4294967295 is the largest uint32_t value, so the full
    // range must pass through the settings text.
    Configure({{"ic_ports", "3,12"}, {"ic_snr", "4294967295"}});
    char buf[64] = {};
    EXPECT_NE(IC_GetDevVersion(12, buf, 13), 0);
    // Port 4 is not listed, so the call fails.
    EXPECT_EQ(IC_GetDevVersion(4, buf, 13), 0);
    uint32_t snr = 0;
    // A failed call on an unlisted port leaves the serial as it was.
    EXPECT_EQ(IC_GetICSnr(4, &snr), 0);
    EXPECT_EQ(snr, 0u);
    EXPECT_EQ(IC_GetICSnr(3, &snr), 1);
    EXPECT_EQ(snr, 4294967295u);

    const char* data = "0123456789ABCDEF0123456789ABCDEF";
    snr = 0;
    // A fresh card accepts the key "FFFFFFFFFFFF" and, as the next call shows, rejects
    // "000000000000"; a write also reports the card's serial.
    ASSERT_EQ(IC_WriteData(3, 0, 7, 1, "FFFFFFFFFFFF", data, 32, &snr), 1);
    EXPECT_EQ(snr, 4294967295u);
    EXPECT_EQ(IC_WriteData(3, 0, 7, 1, "000000000000", data, 32, &snr), termb_sim::kIcAuthFailed);
    snr = 0;
    char block[33];
    // 33 bytes hold the 32 characters written plus a NUL.
    ASSERT_EQ(IC_ReadData(3, 1, 7, 1, "FFFFFFFFFFFF", block, 33, &snr), 1);
    EXPECT_STREQ(block, data);
    EXPECT_EQ(snr, 4294967295u);
    snr = 0;
    // 32 bytes leave no room for the NUL: the call fails as a bad argument, empties the buffer and
    // leaves the serial unset.
    EXPECT_EQ(IC_ReadData(3, 1, 7, 1, "FFFFFFFFFFFF", block, 32, &snr), termb_sim::kIcBadArgument);
    EXPECT_STREQ(block, "");
    EXPECT_EQ(snr, 0u);

    // After the key of sector 7 changes, the old key fails and only the new one opens it.
    ASSERT_EQ(IC_ChangeSectorKey(3, 0, 7, "FFFFFFFFFFFF", "112233445566"), 1);
    EXPECT_EQ(IC_ReadData(3, 0, 7, 1, "FFFFFFFFFFFF", block, 33, &snr), termb_sim::kIcAuthFailed);
    EXPECT_EQ(IC_ReadData(3, 0, 7, 1, "112233445566", block, 33, &snr), 1);

    // Only the first 3 characters of "ABCDEF" are kept, as the read-back shows.
    EXPECT_EQ(IC_SetDevNum(3, "ABCDEF", 3), 1);
    // Passes the smaller of 256 and the 64-byte buffer.
    EXPECT_EQ(IC_GetDevNum(3, buf, 256 > sizeof buf ? sizeof buf : 256), 1);
    EXPECT_STREQ(buf, "ABC");

    // The card stays while other settings change; no card, then a new card.
    Configure({{"ic_ports", "3,12"}, {"ic_snr", "4294967295"}, {"ic_card", "0"}});
    snr = 7;
    // ic_card 0 alone takes the card away, and the serial stays 7 on failure.
    EXPECT_EQ(IC_ReadData(3, 0, 7, 1, "112233445566", block, 33, &snr), termb_sim::kIcNoCard);
    EXPECT_EQ(snr, 7u);
    Configure({{"ic_ports", "3,12"}, {"ic_snr", "4294967295"}});
    // With the same serial the same card returns, still needing the changed key.
    EXPECT_EQ(IC_ReadData(3, 0, 7, 1, "112233445566", block, 33, &snr), 1);
    Configure({{"ic_ports", "3,12"}, {"ic_snr", "42"}});
    // A new serial gives a new card: the default key, 32 '0' characters per block and serial 42.
    EXPECT_EQ(IC_ReadData(3, 0, 7, 1, "FFFFFFFFFFFF", block, 33, &snr), 1);
    EXPECT_EQ(std::string(block), std::string(32, '0'));
    EXPECT_EQ(snr, 42u);
}

TEST_F(TermbSim, IcCallsThatFailAfterWritingAndWhatTheyReport) {
    // ic_result 0 makes the IC calls return 0 while they still write their outputs, as the checks
    // below show.
    Configure({{"ic_result", "0"}, {"ic_snr", "99"}});
    uint32_t snr = 0;
    EXPECT_EQ(IC_GetICSnr(1, &snr), 0);
    EXPECT_EQ(snr, 99u);
    char text[64] = {};
    EXPECT_EQ(IC_GetDevVersion(12, text, sizeof text), 0);
    EXPECT_STREQ(text, "KVSIM-IC 1.0");
    char block[33] = {};
    snr = 0;
    EXPECT_EQ(IC_ReadData(4, 0, 1, 0, "FFFFFFFFFFFF", block, 33, &snr), 0);
    EXPECT_EQ(std::strlen(block), 32u);
    EXPECT_EQ(snr, 99u);
    // A call that fails on its own keeps its own result.
    EXPECT_EQ(IC_ReadData(4, 0, 1, 0, "000000000000", block, 33, &snr), termb_sim::kIcAuthFailed);
    // ic_last_args holds the call name and its arguments joined by "|", with the buffer size last
    // and the output pointers left out.
    EXPECT_EQ(State()["ic_last_args"], "IC_ReadData|4|0|1|0|000000000000|33");
    EXPECT_EQ(IC_WriteData(5, 1, 2, 0, "FFFFFFFFFFFF", "\xB6\xC1", 2, &snr), termb_sim::kIcBadArgument);
    // The data text is reported converted to UTF-8, followed by its length.
    EXPECT_EQ(State()["ic_last_args"], "IC_WriteData|5|1|2|0|FFFFFFFFFFFF|读|2");
    // Ports are appended in call order, comma-separated, including unlisted and negative ones.
    const std::string probed = State()["ic_probed_ports"];
    IC_GetDevVersion(7, text, 13);
    IC_GetDevVersion(-1, text, 13);
    EXPECT_EQ(State()["ic_probed_ports"], probed + ",7,-1");
}

// Thread body making one IC call on port 1; its result becomes the thread's exit code.
DWORD WINAPI SlowIcCall(LPVOID) {
    uint32_t cell = 0;
    return DWORD(IC_GetICSnr(1, &cell));
}

TEST_F(TermbSim, IcDelayAndCallsFromTwoThreadsAtOnce) {
    Configure({{"ic_delay_ms", "200"}});
    // Only the change from this starting value is checked.
    const long overlaps = std::stol(State()["overlapped_calls"]);
    uint32_t snr = 0;
    DWORD start = GetTickCount();
    EXPECT_EQ(IC_GetICSnr(1, &snr), 1);
    // 190 leaves room for the resolution of GetTickCount.
    EXPECT_GE(GetTickCount() - start, 190u);
    // Calls made one after the other do not count as overlapping.
    EXPECT_EQ(HIDVoice(1), 1);  // one after the other: no overlap
    EXPECT_EQ(std::stol(State()["overlapped_calls"]), overlaps);

    HANDLE slow = CreateThread(nullptr, 0, &SlowIcCall, nullptr, 0, nullptr);
    ASSERT_NE(slow, nullptr);
    // 50 ms puts the HIDVoice call inside the other thread's 200 ms delay, so exactly one overlap
    // is counted.
    Sleep(50);
    HIDVoice(2);  // while the other thread's call waits out its delay
    WaitForSingleObject(slow, INFINITE);
    CloseHandle(slow);
    EXPECT_EQ(std::stol(State()["overlapped_calls"]), overlaps + 1);
}

TEST_F(TermbSim, ReportsVoiceThresholdAndFolders) {
    // last_voice records the argument of the latest HIDVoice call.
    EXPECT_EQ(HIDVoice(8), 1);
    EXPECT_EQ(State()["last_voice"], "8");
    Configure({{"voice_result", "0"}});
    // With voice_result 0 the call fails yet still records its argument, negative ones included.
    EXPECT_EQ(HIDVoice(-2), 0);
    EXPECT_EQ(State()["last_voice"], "-2");

    SetTransparentThreshold(10, 20, 30);
    // The three values are reported joined by commas.
    EXPECT_EQ(State()["transparent_threshold"], "10,20,30");

    SetOutDir("C:\\\xB6\xC1\xBF\xA8\\");  // C:\读卡\ in GBK
    EXPECT_EQ(Text(getOutDir), "C:\\\xB6\xC1\xBF\xA8\\");
    EXPECT_EQ(State()["out_dir"], "C:\\读卡\\");  // reported in UTF-8
    SetCardPhotoPath("");
    // An empty path is reported as empty.
    EXPECT_EQ(State()["card_photo_path"], "");
    SetOutDir("");
    EXPECT_EQ(Text(getOutDir), ExeFolder());  // unset: the DLL's folder
}

}  // namespace
