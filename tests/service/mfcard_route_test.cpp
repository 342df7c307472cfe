// The IC-card route with a fake reader SDK, a fake registry and fake system
// services: reply bytes, the argument checks before any SDK call, the
// serial-port list, the busy route and the serialised SDK calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ic_access.h"
#include "ic_codes.h"
#include "ic_handler.h"
#include "ic_reply.h"
#include "platform.h"
#include "reader_module.h"
#include "route_codes.h"
#include "serial_ports.h"
#include "service_state.h"

namespace {

// --- fake SDK: what the IC calls were given and what they give back ------------
struct FakeIc {
    // Guards every field below except the two atomics, and pairs with `changed` for the
    // `hold`/`holding` handshake between the test thread and a blocked fake call.
    std::mutex lock;
    // Value each fake IC entry point returns; SetUp resets it to 1, and the failure test sets 0, 2
    // and -1 to check that each of them becomes an SDK-failure reply.
    int result = 1;
    // Serial handed back by IC_GetICSnr, IC_ReadData and IC_WriteData; the reply tests put it into
    // the JSON as unsigned decimal text.
    uint32_t snr = 305419896;
    std::string idsnr = "0123456789ABCDEF";
    std::string block = "00112233445566778899AABBCCDDEEFF";
    // Count of noted fake calls; it is never reset, so tests compare a value taken before with one
    // taken after to prove that no SDK call was made.
    int calls = 0;
    // Name and arguments of the latest noted call, joined with "|"; the command test checks each
    // SDK argument against this string.
    std::string lastArgs;
    // Calls under way at once, over every fake entry point.
    std::atomic<int> active{0};
    // Highest value `active` has reached; the overlap test resets it to 0 and expects it to end at
    // exactly 1.
    std::atomic<int> mostActive{0};
    // While set, IC_GetICSnr waits until it is cleared.
    bool hold = false;
    // True while IC_GetICSnr sits blocked on `hold`, so the busy test knows that the route is
    // inside an SDK call before it sends a second request.
    bool holding = false;
    std::condition_variable changed;
};
// One global object, because the fakes are plain function pointers with no context argument.
FakeIc g_ic;

// Counts a call as under way for its whole length.
struct UnderWay {
    UnderWay() {
        // The pre-increment gives this call's own count, even if other threads change `active`
        // afterwards.
        const int now = ++g_ic.active;
        int most = g_ic.mostActive.load();
        // Raises `mostActive` to `now` without a lock; a failed compare_exchange_weak reloads
        // `most`, and the loop stops once the stored value is already at least `now`.
        while (now > most && !g_ic.mostActive.compare_exchange_weak(most, now)) {}
    }
    // Decrements only when the fake returns, so the count covers the sleep or wait inside the call
    // too.
    ~UnderWay() { --g_ic.active; }
};

// Records a call under the lock, because fakes may run on the test thread and on worker threads at
// once.
void Note(const std::string& args) {
    std::lock_guard<std::mutex> hold(g_ic.lock);
    ++g_ic.calls;
    g_ic.lastArgs = args;
}

// Stands in for every entry point the tests do not look at; it simply reports 1.
int TERMB_API FakeOne() { return 1; }
int TERMB_API FakeReadContent(int) {
    UnderWay busy;
    // The 20 ms sleep widens the window in which an IC call running at the same time would push
    // `active` to 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 1;
}
int TERMB_API FakeGetICSnr(int port, uint32_t* snr) {
    UnderWay busy;
    // Note takes and releases the lock before the unique_lock below takes it again, so the two
    // never nest.
    Note("IC_GetICSnr|" + std::to_string(port));
    std::unique_lock<std::mutex> hold(g_ic.lock);
    g_ic.holding = true;
    // Wakes the test thread that waits for `holding` before the fake starts waiting itself.
    g_ic.changed.notify_all();
    // The predicate re-reads `hold` under the lock, so a clear that comes before this wait is not
    // lost.
    g_ic.changed.wait(hold, [] { return !g_ic.hold; });
    g_ic.holding = false;
    *snr = g_ic.snr;
    return g_ic.result;
}
int TERMB_API FakeGetIDSnr(int port, char* buf, int size) {
    UnderWay busy;
    // The route is expected to pass size 17 here (see the IDSnr case).
    Note("IC_GetIDSnr|" + std::to_string(port) + "|" + std::to_string(size));
    // snprintf writes at most size-1 characters and a NUL, so an IDSnr text longer than the buffer
    // is cut.
    std::snprintf(buf, static_cast<size_t>(size), "%s", g_ic.idsnr.c_str());
    return g_ic.result;
}
int TERMB_API FakeReadData(int port, int mode, int sector, int block, const char* key, char* buf, int size,
                           uint32_t* snr) {
    UnderWay busy;
    Note("IC_ReadData|" + std::to_string(port) + "|" + std::to_string(mode) + "|" + std::to_string(sector) +
         "|" + std::to_string(block) + "|" + key + "|" + std::to_string(size));
    std::snprintf(buf, static_cast<size_t>(size), "%s", g_ic.block.c_str());
    *snr = g_ic.snr;
    return g_ic.result;
}
int TERMB_API FakeWriteData(int port, int mode, int sector, int block, const char* key, const char* data,
                            int length, uint32_t* snr) {
    UnderWay busy;
    // The expected length is 32, the data characters without a NUL.
    Note("IC_WriteData|" + std::to_string(port) + "|" + std::to_string(mode) + "|" + std::to_string(sector) +
         "|" + std::to_string(block) + "|" + key + "|" + data + "|" + std::to_string(length));
    *snr = g_ic.snr;
    return g_ic.result;
}

std::map<std::string, void*> FakeExports() {
    std::map<std::string, void*> m;
// Fills each name that TERMB_SERVICE_ENTRY_POINTS lists with FakeOne, so that symbol lookup finds
// every entry point.
#define KV_FAKE_ENTRY(name) m[#name] = reinterpret_cast<void*>(FakeOne);
    TERMB_SERVICE_ENTRY_POINTS(KV_FAKE_ENTRY)
#undef KV_FAKE_ENTRY
    m["Read_Content"] = reinterpret_cast<void*>(FakeReadContent);
    m["IC_GetICSnr"] = reinterpret_cast<void*>(FakeGetICSnr);
    m["IC_GetIDSnr"] = reinterpret_cast<void*>(FakeGetIDSnr);
    m["IC_ReadData"] = reinterpret_cast<void*>(FakeReadData);
    m["IC_WriteData"] = reinterpret_cast<void*>(FakeWriteData);
    return m;
}

// --- fake system services ------------------------------------------------------
const std::map<std::string, void*> kExports = FakeExports();
// Its address serves as a non-null library handle; its value is never used.
int g_libraryToken;
std::vector<std::string> g_ports;

void* FakeLoad(const char*, const char*) { return &g_libraryToken; }
void* FakeSymbol(void*, const char* name) {
    auto it = kExports.find(name);
    // A name that is not in the map yields nullptr, as a failed symbol lookup would.
    return it == kExports.end() ? nullptr : it->second;
}
void FakeFree(void*) {}
void FakeTrace(TraceOutlet, const char*) {}
// Copies the current `g_ports` at call time, so a test can change the list between requests.
void FakeListPorts(std::vector<std::string>* names) { *names = g_ports; }

// Positional initialiser; the nullptr slots are members these tests leave empty.
const ServicePlatform kFakePlatform = {FakeLoad, FakeSymbol, FakeFree, nullptr,      nullptr,
                                       nullptr,  FakeTrace,  nullptr,  FakeListPorts};

// Every request goes to the IC-card path, with GET as the default method.
HttpRequest Request(const std::string& query, const char* method = "GET") {
    HttpRequest r;
    r.method = method;
    r.path = "/Kestrova/MFCard";
    r.query = query;
    return r;
}

// The JSON body of a reply queued on a connection (one chunk); "<none>"
// when nothing was queued.
std::string Body(const HttpConnection& conn) {
    // Each reply is one chunk: after the blank line that ends the headers comes a hex size line
    // and then that many bytes. For example, "…\r\n\r\n1a\r\n{…" gives 0x1a = 26 bytes of body.
    if (conn.pending.empty()) return "<none>";
    const size_t head = conn.pending.find("\r\n\r\n");
    const size_t sizeEnd = conn.pending.find("\r\n", head + 4);
    const size_t size = std::stoul(conn.pending.substr(head + 4, sizeEnd - head - 4), nullptr, 16);
    return conn.pending.substr(sizeEnd + 2, size);
}

// A fresh connection for each call, so `pending` holds only this request's reply.
std::string Serve(const std::string& query, const char* method = "GET") {
    HttpConnection conn;
    HandleMfCard(&conn, Request(query, method));
    return Body(conn);
}

// Builds the exact error body the route writes: ret, dev (1 unless given) and a quoted text.
std::string Error(int ret, const char* text, int dev = 1) {
    return "{\n\t\"ret\":" + std::to_string(ret) + ",\n\t\"dev\":" + std::to_string(dev) +
           ",\n\t\"data\":\"" + text + "\"\n}";
}

std::string Data(const std::string& data) {
    // `data` is put in without quotes, so the caller passes ready-made JSON.
    return "{\n\t\"ret\":0,\n\t\"dev\":1,\n\t\"data\":" + data + "\n}";
}

// A 12-character key and a 32-character block, the lengths the argument test shows are accepted.
const char kKey[] = "FFFFFFFFFFFF";
const char kBlock[] = "00112233445566778899AABBCCDDEEFF";

class IcRoute : public ::testing::Test {
  protected:
    void SetUp() override {
        // The platform must be set before LoadReaderModule, because loading goes through FakeLoad
        // and FakeSymbol.
        SetServicePlatform(&kFakePlatform);
        ProgramFolder = "C:\\Kv\\";
        LoadReaderModule();  // as the identity-card side does at start
        // ASSERT ends SetUp here if binding failed, so no test runs against a half-bound SDK.
        ASSERT_TRUE(ReaderModuleLoaded());
        StartIcRoute();
        // Resets the shared fake state under the lock; `calls` is left as it is on purpose, since
        // tests only use differences.
        std::lock_guard<std::mutex> hold(g_ic.lock);
        g_ic.result = 1;
        g_ic.snr = 305419896;
        g_ic.idsnr = "0123456789ABCDEF";
        g_ic.block = kBlock;
        g_ic.lastArgs.clear();
        g_ports = {"COM3", "COM4"};
    }
    void TearDown() override {
        // Stops the route before unloading the module, the reverse of SetUp.
        StopIcRoute();
        UnloadReaderModule();
    }
    int Calls() {
        // Read under the lock, because worker threads may still be writing through Note.
        std::lock_guard<std::mutex> hold(g_ic.lock);
        return g_ic.calls;
    }
    std::string LastArgs() {
        std::lock_guard<std::mutex> hold(g_ic.lock);
        return g_ic.lastArgs;
    }
};

TEST_F(IcRoute, CommandsAndTheirExactReplies) {
    const std::string read = "OP-DEV=1&CMD-URL=3&iPort=2&Sector=15&Idx=2&Key=FFFFFFFFFFFF";
    // Each case gives the method, query, serial to return, expected body and expected SDK
    // arguments.
    const struct {
        const char* what;
        const char* method;
        std::string query;
        uint32_t snr;
        std::string body;
        const char* args;
    } cases[] = {
        {"serial", "GET", "OP-DEV=1&CMD-URL=1&iPort=3", 305419896, Data("{\"ICSnr\":\"305419896\"}"),
         "IC_GetICSnr|3"},
        {"top serial as unsigned text", "GET", "OP-DEV=1&CMD-URL=1&iPort=3", 4294967295u,
         Data("{\"ICSnr\":\"4294967295\"}"), "IC_GetICSnr|3"},
        {"IDSnr", "GET", "OP-DEV=1&CMD-URL=2&iPort=-4", 0, Data("{\"IDSnr\":\"0123456789ABCDEF\"}"),
         "IC_GetIDSnr|-4|17"},
        // A read ignores the query's Data; a missing KeyMode goes as 0.
        {"read", "GET", read + "&Data=ZZ", 4294967295u,
         "{\n\t\"ret\":0,\n\t\"dev\":1,\n\t\"data\": \n\t{\n\t\t\"ICdata\": \"" + std::string(kBlock) +
             "\",\n\t\t\"ICid\": 4294967295\n\t}\n}",
         "IC_ReadData|2|0|15|2|FFFFFFFFFFFF|33"},
        {"write", "GET",
         "OP-DEV=1&CMD-URL=4&iPort=1&KeyMode=1&Sector=0&Idx=0&Key=FFFFFFFFFFFF&Data=" + std::string(kBlock),
         7, "{\n\t\"ret\":0,\n\t\"dev\":1,\n\t\"data\": \n\t{\n\t\t\"ICid\": 7\n\t}\n}",
         "IC_WriteData|1|1|0|0|FFFFFFFFFFFF|00112233445566778899AABBCCDDEEFF|32"},
        {"any method beginning with G", "GX", "OP-DEV=1&CMD-URL=1&iPort=9", 1, Data("{\"ICSnr\":\"1\"}"),
         "IC_GetICSnr|9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Written without the lock, since no other thread runs during this test.
        g_ic.snr = c.snr;
        // The "GX" case shows that any method starting with G is served like GET; port -4 reaches
        // the SDK unchanged.
        EXPECT_EQ(Serve(c.query, c.method), c.body);
        EXPECT_EQ(LastArgs(), c.args);
    }
}

TEST_F(IcRoute, SdkFailuresAndOutsideTexts) {
    // SDK results 0, 2 and -1, and an empty IDSnr, all become SdkFailed with empty text; quotes
    // and backslashes from the SDK come out escaped.
    const struct {
        const char* what;
        int result;
        std::string idsnr, block;
        std::string query;
        std::string body;
    } cases[] = {
        {"serial, result 0", 0, "x", kBlock, "OP-DEV=1&CMD-URL=1", Error(IcRet::SdkFailed, "")},
        {"IDSnr, result 2", 2, "x", kBlock, "OP-DEV=1&CMD-URL=2", Error(IcRet::SdkFailed, "")},
        {"IDSnr empty", 1, "", kBlock, "OP-DEV=1&CMD-URL=2", Error(IcRet::SdkFailed, "")},
        {"read, result -1", -1, "x", kBlock, "OP-DEV=1&CMD-URL=3&Key=FFFFFFFFFFFF",
         Error(IcRet::SdkFailed, "")},
        {"write, result 0", 0, "x", kBlock, "OP-DEV=1&CMD-URL=4&Key=FFFFFFFFFFFF&Data=" + std::string(kBlock),
         Error(IcRet::SdkFailed, "")},
        {"IDSnr with a quote", 1, "A\"B\\", kBlock, "OP-DEV=1&CMD-URL=2", Data("{\"IDSnr\":\"A\\\"B\\\\\"}")},
        {"block text with a quote", 1, "x", "12\"4", "OP-DEV=1&CMD-URL=3&Key=FFFFFFFFFFFF",
         "{\n\t\"ret\":0,\n\t\"dev\":1,\n\t\"data\": \n\t{\n\t\t\"ICdata\": \"12\\\"4\",\n\t\t\"ICid\": "
         "305419896\n\t}\n}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case sets all three fields, so nothing carries over from the case before.
        g_ic.result = c.result;
        g_ic.idsnr = c.idsnr;
        g_ic.block = c.block;
        EXPECT_EQ(Serve(c.query), c.body);
    }
}

TEST_F(IcRoute, ArgumentsAreCheckedBeforeAnySdkCall) {
    // Sector range 0 to 15, index 0 to 2, a 12-character key and 32 data characters are the only
    // values shown to pass; each case here breaks exactly one of them.
    const std::string key = "&Key=FFFFFFFFFFFF";
    const std::string data = "&Data=" + std::string(kBlock);
    const struct {
        const char* what;
        std::string query;
    } cases[] = {
        {"sector 16", "CMD-URL=3&Sector=16" + key},
        {"sector -1", "CMD-URL=4&Sector=-1" + key + data},
        {"index 3", "CMD-URL=3&Idx=3" + key},
        {"index -1", "CMD-URL=3&Idx=-1" + key},
        {"key of 11", "CMD-URL=3&Key=FFFFFFFFFFF"},
        {"key of 13", "CMD-URL=4&Key=FFFFFFFFFFFFF" + data},
        {"key of 22", "CMD-URL=3&Key=" + std::string(22, 'F')},
        {"key of 23 does not fit", "CMD-URL=3&Key=" + std::string(23, 'F')},
        {"key of 40", "CMD-URL=4&Key=" + std::string(40, 'F') + data},
        {"no key", "CMD-URL=3"},
        {"data of 31", "CMD-URL=4" + key + "&Data=" + std::string(31, '0')},
        {"data of 42", "CMD-URL=4" + key + "&Data=" + std::string(42, '0')},
        {"data of 60", "CMD-URL=4" + key + "&Data=" + std::string(60, '0')},
        {"no data", "CMD-URL=4" + key},
    };
    // Taken before the loop, so an unchanged count after it proves that every case was refused
    // before any SDK call.
    const int before = Calls();
    for (const auto& c : cases)
        EXPECT_EQ(Serve("OP-DEV=1&" + c.query), Error(IcRet::BadArgument, "")) << c.what;
    EXPECT_EQ(Calls(), before);
    // The same checks pass at their limits.
    EXPECT_EQ(Serve("OP-DEV=1&CMD-URL=4&Sector=15&Idx=2" + key + data).substr(0, 10), "{\n\t\"ret\":0");
    EXPECT_EQ(Calls(), before + 1);
}

TEST_F(IcRoute, CommonChecksAndTheUnboundSdk) {
    const int before = Calls();
    const struct {
        const char* what;
        const char* method;
        std::string query;
        std::string body;
    } cases[] = {
        {"OP-DEV missing", "GET", "CMD-URL=1",
         Error(CommonRet::DeviceNumberWrong, "Number of Device error", 0)},
        {"OP-DEV 7", "GET", "OP-DEV=7&CMD-URL=1",
         Error(CommonRet::DeviceNumberWrong, "Number of Device error", 7)},
        {"CMD-URL missing", "GET", "OP-DEV=1", Error(CommonRet::UnknownCommand, "URL error")},
        {"CMD-URL 0", "GET", "OP-DEV=1&CMD-URL=0", Error(CommonRet::UnknownCommand, "URL error")},
        {"CMD-URL 6", "GET", "OP-DEV=1&CMD-URL=6", Error(CommonRet::UnknownCommand, "URL error")},
        {"POST", "POST", "OP-DEV=1&CMD-URL=1", Error(CommonRet::MethodNotGet, "Only Support 'GET' method")},
        {"get in lower case", "get", "OP-DEV=1&CMD-URL=1",
         Error(CommonRet::MethodNotGet, "Only Support 'GET' method")},
        {"empty method", "", "OP-DEV=1&CMD-URL=1", "<none>"},
    };
    for (const auto& c : cases) EXPECT_EQ(Serve(c.query, c.method), c.body) << c.what;
    // None of these requests reaches the SDK.
    EXPECT_EQ(Calls(), before);

    // Until the identity-card side binds the SDK, commands 1 to 4 give -100
    // and the port list still works.
    UnloadReaderModule();
    for (const char* query : {"CMD-URL=1", "CMD-URL=2", "CMD-URL=3&Key=FFFFFFFFFFFF",
                              "CMD-URL=4&Key=FFFFFFFFFFFF&Data=00112233445566778899AABBCCDDEEFF"})
        EXPECT_EQ(Serve(std::string("OP-DEV=1&") + query), Error(IcRet::ModuleMissing, "")) << query;
    EXPECT_EQ(Calls(), before);
    EXPECT_EQ(Serve("OP-DEV=1&CMD-URL=5").substr(0, 10), "{\n\t\"ret\":0");
    // Reloading binds the SDK again, and the same serial request succeeds.
    LoadReaderModule();
    EXPECT_EQ(Serve("OP-DEV=1&CMD-URL=1"), Data("{\"ICSnr\":\"305419896\"}"));
}

TEST_F(IcRoute, SerialPortList) {
    // Port names are escaped inside the JSON; an empty list gives NoSerialPort with "No Find Com".
    const struct {
        std::vector<std::string> ports;
        std::string body;
    } cases[] = {
        {{"COM3", "COM4"},
         Data("{\n\t\t\"AllCom\":\n\t\t\t[\n\t\t\t\t{\"name\":\"COM3\"},\n\t\t\t\t{\"name\":\"COM4\"}"
              "\n\t\t\t]\n\t\t}")},
        {{"COM3"}, Data("{\n\t\t\"AllCom\":\n\t\t\t[\n\t\t\t\t{\"name\":\"COM3\"}\n\t\t\t]\n\t\t}")},
        {{"C\"M"}, Data("{\n\t\t\"AllCom\":\n\t\t\t[\n\t\t\t\t{\"name\":\"C\\\"M\"}\n\t\t\t]\n\t\t}")},
        {{}, Error(IcRet::NoSerialPort, "No Find Com")},
    };
    for (const auto& c : cases) {
        // Replaced before each request; FakeListPorts copies it at call time.
        g_ports = c.ports;
        EXPECT_EQ(Serve("OP-DEV=1&CMD-URL=5"), c.body);
    }
}

// A second request while the first waits in the SDK gets 4 at once; the
// first keeps its reply and the route is free again after it.
TEST_F(IcRoute, SecondRequestDuringAnSdkCallIsBusy) {
    {
        std::lock_guard<std::mutex> hold(g_ic.lock);
        // Set before the worker starts, so its IC_GetICSnr call blocks in the fake.
        g_ic.hold = true;
    }
    std::string first;
    // `first` is written only on the worker thread and is read after the join.
    std::thread t([&first] { first = Serve("OP-DEV=1&CMD-URL=1"); });
    {
        std::unique_lock<std::mutex> hold(g_ic.lock);
        // Waits up to 10 seconds for the fake to report that it is blocked; the predicate guards
        // against spurious wakeups.
        ASSERT_TRUE(g_ic.changed.wait_for(hold, std::chrono::seconds(10), [] { return g_ic.holding; }));
    }
    EXPECT_EQ(Serve("OP-DEV=1&CMD-URL=5"), Error(CommonRet::Busy, "Device is Busy."));
    // Command 9 is unknown, yet it also gets Busy, so the busy check comes before the command
    // check.
    EXPECT_EQ(Serve("OP-DEV=1&CMD-URL=9"), Error(CommonRet::Busy, "Device is Busy."));
    {
        std::lock_guard<std::mutex> hold(g_ic.lock);
        // Cleared under the lock, so the waiting predicate sees the new value once notified.
        g_ic.hold = false;
    }
    g_ic.changed.notify_all();
    t.join();
    EXPECT_EQ(first, Data("{\"ICSnr\":\"305419896\"}"));
    // Once the first request has returned, the route accepts requests again.
    EXPECT_EQ(Serve("OP-DEV=1&CMD-URL=5").substr(0, 10), "{\n\t\"ret\":0");

    // After the stop the route takes no request.
    StopIcRoute();
    // After StopIcRoute every request is answered with Busy.
    EXPECT_EQ(Serve("OP-DEV=1&CMD-URL=5"), Error(CommonRet::Busy, "Device is Busy."));
}

// The identity-card side and the IC-card route call the one device from
// different threads; no two calls are ever under way at once, and IC
// commands still go through between the other side's calls.
TEST_F(IcRoute, SdkCallsOfBothSidesNeverOverlap) {
    // Reset because earlier tests in the same process may have raised it.
    g_ic.mostActive = 0;
    std::atomic<bool> done{false};
    std::thread reads([&done] {
        while (!done.load()) {
            // A new ReaderCalls is built on each pass, and Read_Content is called through it.
            ReaderCalls sdk;
            sdk->Read_Content(1);
        }
    });
    int served = 0;
    for (int i = 0; i < 30; ++i)
        served += Serve("OP-DEV=1&CMD-URL=3&Key=FFFFFFFFFFFF").find("\"ICdata\"") != std::string::npos;
    done = true;
    reads.join();
    EXPECT_EQ(served, 30);
    // A peak of 1 means that no two fake calls, from either thread, were ever under way at once.
    EXPECT_EQ(g_ic.mostActive.load(), 1);
}

TEST(SerialPorts, TheListEndsAtTheFirstFailureOrAnOverlongName) {
    struct Value {
        std::string name;
        // Lets cases store data with or without the terminating NUL, to test both.
        std::string data;  // as stored, with or without its NUL
    };
    struct Registry {
        bool present = true;
        bool infoFails = false;
        std::vector<Value> values;
        int opened = 0, closed = 0;
    };
    // Static, so the captureless lambdas below, which become plain function pointers, can reach
    // the current case's registry.
    static Registry* reg = nullptr;
    // Positional operations: open the key, count its values and the longest name, read a value's
    // name by index, read its data by name, and close.
    const SerialCommKey ops = {
        []() -> void* {
            // A missing key opens nothing and is not counted, so `opened` and `closed` both stay
            // 0.
            if (!reg->present) return nullptr;
            ++reg->opened;
            return reg;
        },
        [](void*, uint32_t* values, uint32_t* longest) {
            if (reg->infoFails) return false;
            *values = static_cast<uint32_t>(reg->values.size());
            *longest = 0;
            for (const Value& v : reg->values)
                *longest = std::max<uint32_t>(*longest, uint32_t(v.name.size()));
            return true;
        },
        [](void*, uint32_t index, char* name, uint32_t capacity) {
            // A value that went away since the count: the end comes early.
            if (index >= reg->values.size() || reg->values[index].name.size() + 1 > capacity) return false;
            std::memcpy(name, reg->values[index].name.c_str(), reg->values[index].name.size() + 1);
            return true;
        },
        [](void*, const char* name, char* data, uint32_t* size) {
            for (const Value& v : reg->values) {
                if (v.name != name) continue;
                // `*size` comes in as the room in the buffer and goes out as the bytes copied.
                if (v.data.size() > *size) return false;  // more data than room
                std::memcpy(data, v.data.data(), v.data.size());
                *size = static_cast<uint32_t>(v.data.size());
                return true;
            }
            return false;
        },
        [](void*) { ++reg->closed; },
    };
    using namespace std::string_literals;
    // The list ends at the first value that does not fit: nine characters plus a NUL (10 bytes)
    // fit, while ten characters with a NUL, or ten bytes without one, stop the list before "COM4".
    // Data without a NUL is still read, and a 300-character value name is still listed.
    const struct {
        const char* what;
        bool present, infoFails;
        std::vector<Value> values;
        std::vector<std::string> list;
    } cases[] = {
        {"two ports", true, false, {{"a", "COM3\0"s}, {"b", "COM4\0"s}}, {"COM3", "COM4"}},
        {"no key", false, false, {{"a", "COM3\0"s}}, {}},
        {"no values", true, false, {}, {}},
        {"count fails", true, true, {{"a", "COM3\0"s}}, {}},
        {"nine characters", true, false, {{"a", "COM123456\0"s}, {"b", "COM4\0"s}}, {"COM123456", "COM4"}},
        {"ten characters",
         true,
         false,
         {{"a", "COM3\0"s}, {"b", "COM1234567\0"s}, {"c", "COM4\0"s}},
         {"COM3"}},
        {"ten bytes without a NUL",
         true,
         false,
         {{"a", "COM3\0"s}, {"b", "COM1234567"s}, {"c", "COM4\0"s}},
         {"COM3"}},
        {"short data without a NUL", true, false, {{"a", "COM3"s}, {"b", "COM4\0"s}}, {"COM3", "COM4"}},
        {"long value name",
         true,
         false,
         {{"a", "COM3\0"s}, {std::string(300, 'n'), "COM4\0"s}},
         {"COM3", "COM4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh registry for each case, reached through `reg`.
        Registry r;
        r.present = c.present;
        r.infoFails = c.infoFails;
        r.values = c.values;
        reg = &r;
        std::vector<std::string> list;
        ListSerialPorts(ops, &list);
        EXPECT_EQ(list, c.list);
        // Every opened key must also be closed, including on the early-end paths.
        EXPECT_EQ(r.closed, r.opened);
    }
    // Cleared so that `reg` does not keep pointing at the loop's local registry.
    reg = nullptr;
}

}  // namespace
