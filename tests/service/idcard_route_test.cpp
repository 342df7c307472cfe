// The identity-card route with a fake reader SDK and fake system services:
// binding, card reply bytes, fingerprint split, busy route and stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "base64.h"
#include "card_codes.h"
#include "card_handler.h"
#include "card_read.h"
#include "card_reply.h"
#include "card_worker.h"
#include "reader_module.h"
#include "route_codes.h"
#include "service_state.h"

namespace {

// --- fake SDK ------------------------------------------------------------------
struct FakeCard {
    // card is what both Authenticate and Read_Content return: 0 makes reads end with NoCard.
    // readDelayMs holds Read_Content asleep so a read stays in progress. photoResult 0 makes the
    // read fail with PhotoNotDecoded.
    std::atomic<int> card{1};
    std::atomic<int> readDelayMs{0};
    std::atomic<int> photoResult{1};
    std::atomic<int> readContentCalls{0};
    // FakeDecode reads these bytes as Latin-1, so each 0xE9 should reach the reply as C3 A9 in
    // UTF-8.
    std::string name = "\xE9t\xE9";  // Latin-1 for the fake code page
    std::string fpBase64;
};
// The SDK entry points are plain functions with no context argument, so their state lives in this
// global.
FakeCard g_fake;

int TERMB_API FakeOne() { return 1; }
int TERMB_API FakeInitCommExt() { return 1001; }
int TERMB_API FakeAuthenticate() { return g_fake.card.load(); }
int TERMB_API FakeReadContent(int) {
    ++g_fake.readContentCalls;
    std::this_thread::sleep_for(std::chrono::milliseconds(g_fake.readDelayMs.load()));
    return g_fake.card.load();
}
int TERMB_API FakeInt(int) { return 1; }
int TERMB_API FakeGetBmpPhoto(const char*) { return g_fake.photoResult.load(); }
int TERMB_API FakeSamId(char* buf) {
    std::strcpy(buf, "SAM-1");
    return 1;
}
// snprintf cuts the name to the caller's size and always terminates it.
int TERMB_API FakeName(char* buf, int size) {
    std::snprintf(buf, static_cast<size_t>(size), "%s", g_fake.name.c_str());
    return 1;
}
// A text longer than every field of the record.
int TERMB_API FakeLongText(char* buf, int size) {
    std::memset(buf, 'x', static_cast<size_t>(size) - 1);
    return 1;
}
int TERMB_API FakeImage(char* buf, int size) {
    std::snprintf(buf, static_cast<size_t>(size), "/9j/");
    return 1;
}
int TERMB_API FakeFingerData(char* buf, int size) {
    std::snprintf(buf, static_cast<size_t>(size), "%s", g_fake.fpBase64.c_str());
    return 1;
}

// Maps each export name to an address. put accepts any function type by casting it to void*.
std::map<std::string, void*> FakeExports() {
    std::map<std::string, void*> m;
    auto put = [&m](const char* name, auto fn) { m[name] = reinterpret_cast<void*>(fn); };
    // Entry points the route never calls still need an address.
    const char* unused[] = {"InitComm",     "IC_SetDevNum", "IC_GetDevNum", "IC_GetDevVersion",
                            "IC_WriteData", "IC_ReadData",  "IC_GetICSnr",  "IC_GetIDSnr"};
    for (const char* name : unused) put(name, FakeOne);
    put("InitCommExt", FakeInitCommExt);
    put("CloseComm", FakeOne);
    put("GetSAMStatus", FakeOne);
    put("Authenticate", FakeAuthenticate);
    put("Read_Content", FakeReadContent);
    put("GetBmpPhoto", FakeGetBmpPhoto);
    put("GetSAMID", FakeSamId);
    for (const char* name : {"ExportCardImageV", "ExportCardImageH", "ExportCardImageF", "ExportCardImageB"})
        put(name, FakeOne);
    for (const char* name :
         {"getJPGCardBase64V", "getJPGCardBase64H", "getJPGCardBase64F", "getJPGCardBase64B"})
        put(name, FakeImage);
    put("getFPDataBase64", FakeFingerData);
    put("getName", FakeName);
    // Only getNation gets the over-long text; every other text field returns the name.
    put("getNation", FakeLongText);
    for (const char* name : {"getSex", "getAddress", "getBirthdate", "getIDNum", "getIssue",
                             "getEffectedDate", "getExpiredDate"})
        put(name, FakeName);
    put("HIDVoice", FakeInt);
    return m;
}

// --- fake system services ------------------------------------------------------
struct FakeSystem {
    std::map<std::string, void*> exports = FakeExports();
    // FakeSymbol returns null for this one name, imitating a library missing that export.
    std::string missing;  // a name the fake library lacks
    bool libraryPresent = true;
    int loads = 0, frees = 0;
};
// Set in SetUp and cleared in TearDown. FakeLoad, FakeSymbol and FakeFree all dereference it, so
// it must be set before the reader starts.
FakeSystem* g_system = nullptr;
// Only its address is used, as the library handle.
int g_libraryToken;

// Returns null when the library is absent. A load that succeeds is counted, so a test can see
// retries.
void* FakeLoad(const char*, const char*) {
    if (!g_system->libraryPresent) return nullptr;
    ++g_system->loads;
    return &g_libraryToken;
}
void* FakeSymbol(void*, const char* name) {
    if (g_system->missing == name) return nullptr;
    auto it = g_system->exports.find(name);
    return it == g_system->exports.end() ? nullptr : it->second;
}
void FakeFree(void*) { ++g_system->frees; }
// Latin-1 as the fake ANSI code page.
bool FakeDecode(const char* text, std::u16string* out) {
    out->clear();
    for (const char* p = text;; ++p) {
        out->push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
        if (*p == '\0') return true;
    }
}
// Returns a heap text that the test never frees.
char* FakePhoto(const char*, const char*) {
    char* text = static_cast<char*>(std::malloc(5));
    std::strcpy(text, "QUJD");
    return text;
}
void FakeSetFolder(const char*) {}
// Traces by outlet, as the service would have written them.
std::mutex g_traceLock;
// One text per outlet. The lock is needed because reads run on other threads while the test reads
// traces.
std::string g_traces[4];
void FakeTrace(TraceOutlet outlet, const char* text) {
    std::lock_guard<std::mutex> hold(g_traceLock);
    g_traces[static_cast<int>(outlet)] += text;
}
std::string Traced(TraceOutlet outlet) {
    std::lock_guard<std::mutex> hold(g_traceLock);
    return g_traces[static_cast<int>(outlet)];
}

uint32_t FakeTicks() { return 0; }

// Entries follow the member order of ServicePlatform; the last one is left null.
const ServicePlatform kFakePlatform = {FakeLoad,      FakeSymbol, FakeFree,  FakeDecode, FakePhoto,
                                       FakeSetFolder, FakeTrace,  FakeTicks, nullptr};

HttpRequest Get(const std::string& query) {
    HttpRequest r;
    r.method = "GET";
    r.path = "/Kestrova/ScanReadIdCardInfo";
    r.query = query;
    return r;
}

// The JSON body of a reply queued on a connection (one chunk).
std::string Body(const HttpConnection& conn) {
    const size_t head = conn.pending.find("\r\n\r\n");
    if (head == std::string::npos) return "";
    const size_t sizeEnd = conn.pending.find("\r\n", head + 4);
    const size_t size = std::stoul(conn.pending.substr(head + 4, sizeEnd - head - 4), nullptr, 16);
    return conn.pending.substr(sizeEnd + 2, size);
}

std::string Serve(const std::string& query) {
    HttpConnection conn;
    HandleScanReadIdCardInfo(&conn, Get(query));
    return Body(conn);
}

// Error replies share this fixed layout, always with dev 1.
std::string Error(int ret, const char* text) {
    return "{\n\t\"ret\":" + std::to_string(ret) + ",\n\t\"dev\":1,\n\t\"data\":\"" + text + "\"\n}";
}

class CardRoute : public ::testing::Test {
  protected:
    void SetUp() override {
        g_system = &system_;
        ProgramFolder = "C:\\Kv\\";
        g_fake.card = 1;
        g_fake.readDelayMs = 0;
        g_fake.photoResult = 1;
        for (std::string& t : g_traces) t.clear();
        std::string fp(1024, '\0');
        // The second 512 bytes are offset by 0x55 from the pattern of the first, so a split that
        // swaps or repeats the halves fails the comparison.
        for (size_t i = 0; i < fp.size(); ++i) fp[i] = static_cast<char>(i * 7 + 1 + (i / 512) * 0x55);
        g_fake.fpBase64 = Encode(fp);
    }
    void TearDown() override {
        // The reader is stopped before g_system is cleared, because stopping frees the library
        // through FakeFree.
        StopCardReader();
        g_system = nullptr;
    }
    static std::string Encode(const std::string& bytes) {
        std::string out(Base64EncodedSize(static_cast<uint32_t>(bytes.size())), '\0');
        out.resize(static_cast<size_t>(Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                    static_cast<uint32_t>(bytes.size()), &out[0])));
        return out;
    }
    FakeSystem system_;
};

TEST_F(CardRoute, LibraryLackingOneNameStaysUnboundAndIsFreed) {
    system_.missing = "HIDVoice";
    StartCardReaderOn(kFakePlatform);
    EXPECT_FALSE(ReaderModuleLoaded());
    EXPECT_EQ(system_.loads, 1);
    EXPECT_EQ(system_.frees, 1);
    // The diagnostic names what was missing; nothing goes to the console.
    EXPECT_NE(Traced(TraceOutlet::Debug).find("termb.dll: entry point HIDVoice missing\n"), std::string::npos)
        << Traced(TraceOutlet::Debug);
    EXPECT_EQ(Traced(TraceOutlet::Console), "");
    // loads is still 1 after the voice command; the read that follows makes the second load.
    EXPECT_EQ(Serve("OP-DEV=1&CMD-URL=16&VoiceType=1"), Error(CardRet::ModuleMissing, "Fail"));
    EXPECT_EQ(Serve("OP-DEV=1&CMD-URL=4"), Error(CardRet::ModuleMissing, "Read IDCard."));
    EXPECT_EQ(system_.loads, 2);  // the read tried again

    system_.missing.clear();  // a complete library appears: the next read binds it
    // rfind at position 0 tests that the body starts with a success reply.
    EXPECT_EQ(Serve("OP-DEV=1&CMD-URL=4").rfind("{\n\t\"ret\": 0,", 0), 0u);
    EXPECT_TRUE(ReaderModuleLoaded());
}

TEST_F(CardRoute, ReadGivesTheCardReply) {
    StartCardReaderOn(kFakePlatform);
    const std::string body = Serve("OP-DEV=1&CMD-URL=4");
    // Converted fields come out as UTF-8; the long nation is cut at its field.
    const std::string name = "\xC3\xA9t\xC3\xA9";
    // The nation field keeps kCardNationSize - 1 characters plus its terminator.
    const std::string nation(kCardNationSize - 1, 'x');
    EXPECT_NE(body.find("\t\t\"Name\": \"" + name + "\",\n\t\t\"Sex\": \"" + name + "\",\n"),
              std::string::npos)
        << body;
    // Birthday is copied without conversion, so the raw 0xE9 bytes appear.
    EXPECT_NE(body.find("\"Birthday\": \"\xE9t\xE9\""), std::string::npos);  // as stored
    EXPECT_NE(body.find("\"Nation\": \"" + nation + "\",\n"), std::string::npos) << body;
    // The backslashes of the path are doubled by JSON escaping.
    EXPECT_NE(body.find("\"PhotoName\": \"C:\\\\Kv\\\\zp.bmp\",\n\t\t\"Base64Photo\": \"QUJD\","),
              std::string::npos)
        << body;
    EXPECT_EQ(TheCardReader().card.Base64Photo, nullptr);  // released after the reply
    // The fixed console texts of a read, in order.
    EXPECT_EQ(Traced(TraceOutlet::Console),
              "open reader\r\nPhoto:\nC:\\Kv\\zp.bmp\n\nPlease Brush IDCard.\nopen reader\r\n");
}

TEST_F(CardRoute, CommandsAfterARead) {
    StartCardReaderOn(kFakePlatform);
    // A read whose photo fails leaves no card image exported.
    g_fake.photoResult = 0;
    // TIMEOUT is in seconds; 1 keeps any wait short.
    Serve("OP-DEV=1&CMD-URL=13&TIMEOUT=1");
    EXPECT_EQ(Serve("OP-DEV=1&CMD-URL=4"), Error(CardRet::PhotoNotDecoded, "Read IDCard."));
    EXPECT_EQ(Serve("OP-DEV=1&CMD-URL=12&SUB-CMD=2"), Error(CardRet::ImageNotExported, "Get JPGCard Faild"));
    g_fake.photoResult = 1;
    Serve("OP-DEV=1&CMD-URL=4");
    EXPECT_EQ(Serve("OP-DEV=1&CMD-URL=12&SUB-CMD=2"),
              "{\n\t\"ret\":0,\n\t\"dev\":1,\n\t\"data\":{\"base64jpg\":\"/9j/\"}\n}");
    EXPECT_EQ(Serve("OP-DEV=1&CMD-URL=12&SUB-CMD=4"),
              Error(CardRet::ImageVariantUnknown, "Get JPGCard Faild"));
    EXPECT_EQ(Serve("OP-DEV=1&CMD-URL=11"),
              "{\n\t\"ret\":0,\n\t\"dev\":1,\n\t\"data\":{\"samid\":\"SAM-1\"}\n}");
    // CMD-URL 0 is not a known command.
    EXPECT_EQ(Serve("OP-DEV=1&CMD-URL=0"), Error(CommonRet::UnknownCommand, "URL error"));
}

TEST_F(CardRoute, TimeoutWrapsAs32BitArithmetic) {
    StartCardReaderOn(kFakePlatform);
    g_fake.card = 0;
    // 4294968 s * 1000 wraps to 704 ms.
    EXPECT_EQ(Serve("OP-DEV=1&CMD-URL=13&TIMEOUT=4294968"),
              "{\n\t\"ret\":0,\n\t\"dev\":1,\n\t\"data\":\"Set Succsefull\"\n}");
    // 4294968000 - 4294967296 = 704, so a read with no card waits about 704 ms, checked between
    // 700 and 2000.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Serve("OP-DEV=1&CMD-URL=4"), Error(CardRet::NoCard, "Read IDCard."));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 700);
    EXPECT_LT(ms, 2000);
    // 2147484 s * 1000 leaves the signed range: negative, so the default 4 s.
    Serve("OP-DEV=1&CMD-URL=13&TIMEOUT=2147484");
    // A timeout of 0 is refused with ret 3.
    EXPECT_EQ(Serve("OP-DEV=1&CMD-URL=13&TIMEOUT=0"),
              "{\n\t\"ret\":3,\n\t\"dev\":1,\n\t\"data\":\"Set Faild\"\n}");
    // The timeout is set back to one second.
    Serve("OP-DEV=1&CMD-URL=13&TIMEOUT=1");
}

TEST_F(CardRoute, SecondRequestDuringAReadIsBusy) {
    StartCardReaderOn(kFakePlatform);
    // The read sleeps 600 ms; the second request arrives 200 ms in, while the route is still held.
    g_fake.readDelayMs = 600;
    std::string first;
    std::thread reader([&] { first = Serve("OP-DEV=1&CMD-URL=4"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Serve("OP-DEV=1&CMD-URL=11"), Error(CommonRet::Busy, "Device is Busy."));
    reader.join();
    EXPECT_EQ(first.rfind("{\n\t\"ret\": 0,", 0), 0u) << first;
}

TEST_F(CardRoute, StopReleasesAWaitingRead) {
    StartCardReaderOn(kFakePlatform);
    g_fake.card = 0;
    // A 600-second wait, so only the stop can end this read within the 3-second bound.
    Serve("OP-DEV=1&CMD-URL=13&TIMEOUT=600");
    std::string reply;
    std::thread reader([&] { reply = Serve("OP-DEV=1&CMD-URL=4"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto t0 = std::chrono::steady_clock::now();
    StopCardReader();
    reader.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_EQ(reply, Error(CardRet::NoCard, "Read IDCard."));  // the read ended early with its own code
    EXPECT_FALSE(ReaderModuleLoaded());
    // Stopping unbinds the library and frees it exactly once.
    EXPECT_EQ(system_.frees, 1);
    StartCardReaderOn(kFakePlatform);
    Serve("OP-DEV=1&CMD-URL=13&TIMEOUT=-1");
}

TEST(CardFingerData, SplitsIntoFeatures) {
    const struct {
        size_t bytes;
        int result;
        bool second;
    } cases[] = {{1024, 0, true},  {600, 0, false}, {512, 0, false},
                 {511, -1, false}, {0, -1, false},  {1500, 0, true}};
    for (const auto& c : cases) {
        std::string data(c.bytes, '\0');
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 1 + (i / 512) * 0x55);
        std::string text(Base64EncodedSize(static_cast<uint32_t>(c.bytes)), '\0');
        Base64Encode(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(c.bytes), &text[0]);
        char f1[kFeatureTextSize], f2[kFeatureTextSize];
        ASSERT_EQ(SplitCardFingerData(text.c_str(), f1, f2), c.result) << c.bytes;
        if (c.result != 0) {
            EXPECT_STREQ(f1, "");
            continue;
        }
        // One 512-byte feature encodes to 684 characters.
        ASSERT_EQ(std::strlen(f1), 684u);
        uint8_t back[600];
        ASSERT_EQ(Base64Decode(f1, back), 512);
        EXPECT_EQ(std::memcmp(back, data.data(), 512), 0);
        if (c.second) {
            ASSERT_EQ(Base64Decode(f2, back), 512);
            EXPECT_EQ(std::memcmp(back, data.data() + 512, 512), 0);
        } else {
            EXPECT_STREQ(f2, "");
        }
    }
    char f1[kFeatureTextSize], f2[kFeatureTextSize];
    // A text that isn't base64 fails the same way as too few bytes.
    EXPECT_EQ(SplitCardFingerData("not base64!", f1, f2), -1);
}

// The reply field order and tab layout are fixed. Only Name and Sex among the fields shown go
// through conversion. Quotes and backslashes are escaped, and empty fields print as "".
TEST(CardReply, Bytes) {
    IdCardInfo card{};
    std::strcpy(card.Name, "\xE9");  // converted: UTF-8 in the reply
    std::strcpy(card.Sex, "M");
    std::strcpy(card.Birthday, "\xE9");  // as stored
    std::strcpy(card.IDNumber, "110108199003072353");
    std::strcpy(card.IDIssued, "A\"B");  // escaped
    std::strcpy(card.PhotoName, "C:\\zp.bmp");
    char photo[] = "QUJD";
    card.Base64Photo = photo;
    std::strcpy(card.fp_feature1, "Zg==");
    const std::string expected =
        "{\n\t\"ret\": 0,\n\t\"Certificate\":\n\t{\n\t\t\"Name\": \"\xC3\xA9\",\n"
        "\t\t\"Sex\": \"M\",\n\t\t\"Nation\": \"\",\n\t\t\"Birthday\": \"\xE9\",\n"
        "\t\t\"Address\": \"\",\n\t\t\"IDNumber\": \"110108199003072353\",\n"
        "\t\t\"IDIssued\": \"A\\\"B\",\n\t\t\"IssuedData\": \"\",\n\t\t\"ValidDate\": \"\",\n"
        "\t\t\"Other\": \"\",\n\t\t\"CardNumber\": \"\",\n\t\t\"PhotoName\": \"C:\\\\zp.bmp\",\n"
        "\t\t\"Base64Photo\": \"QUJD\",\n\t\t\"ImageName\": \"\",\n\t\t\"Base64Image\": \"\",\n"
        "\t\t\"fp_feature1\": \"Zg==\",\n\t\t\"fp_feature2\": \"\"\n\t}\n}";
    EXPECT_EQ(FormatCardInfoReply(card, FakeDecode), expected);
}

TEST(AnsiToUtf8With, SizesAndCapacity) {
    // With a null output the function returns the size needed, terminator included. Each 0xE9
    // becomes 2 bytes, so 2 * 2 + 1 = 5. An empty text needs 1, and a null text 0.
    EXPECT_EQ(AnsiToUtf8With(FakeDecode, "\xE9\xE9", nullptr, 0), 5);
    EXPECT_EQ(AnsiToUtf8With(FakeDecode, "", nullptr, 0), 1);
    EXPECT_EQ(AnsiToUtf8With(FakeDecode, nullptr, nullptr, 0), 0);
    char out[8];
    std::memset(out, '#', sizeof out);
    // A capacity one byte short returns 0 and leaves the output untouched.
    EXPECT_EQ(AnsiToUtf8With(FakeDecode, "\xE9\xE9", out, 4), 0);
    EXPECT_EQ(out[0], '#');
    EXPECT_EQ(AnsiToUtf8With(FakeDecode, "\xE9\xE9", out, 5), 5);
    EXPECT_STREQ(out, "\xC3\xA9\xC3\xA9");
    // Surrogate pairs and an unpaired surrogate.
    EXPECT_EQ(Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace
