// The background read loop in a container: the control is activated in place
// in a message-only window, and OnReadCardInfo reaches the container's sink
// through the container's own message loop.
#include <gtest/gtest.h>

#include <objbase.h>
#include <ocidl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "control_test_util.h"
#include "test_container.h"

namespace ctltest {
namespace {

constexpr DISPID kReadCard = 13, kIsRepeat = 15, kBeginReadCard = 45, kStopReadCard = 46, kOutDir = 59;

// Reserves every free range of the address space of at least kSmallest
// bytes, so that no allocation that large can succeed while small ones still
// come from the heap's free space.
class AddressSpaceHog {
  public:
    static constexpr SIZE_T kSmallest = 2 * 1024 * 1024;
    AddressSpaceHog() { held_.reserve(4096); }
    ~AddressSpaceHog() { Give(); }
    void Take() {
        for (SIZE_T size = SIZE_T(1) << 30; size >= kSmallest; size /= 2)
            while (held_.size() < held_.capacity())
                if (void* p = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS))
                    held_.push_back(p);
                else
                    break;
    }
    void Give() {
        for (void* p : held_) VirtualFree(p, 0, MEM_RELEASE);
        held_.clear();
    }

  private:
    std::vector<void*> held_;
};

class PollingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetSimulator({});
        control = NewControl();
        ASSERT_NE(control, nullptr);
        ASSERT_EQ(control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole)), S_OK);
        ASSERT_EQ(ole->SetClientSite(&site), S_OK);
        RECT pos{10, 10, 110, 60};
        ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, site.Window(), &pos), S_OK);
        IOleWindow* window = nullptr;
        ASSERT_EQ(control->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&window)), S_OK);
        ASSERT_EQ(window->GetWindow(&controlWindow), S_OK);
        window->Release();
        wchar_t cls[32] = {};
        GetClassNameW(controlWindow, cls, 32);
        ASSERT_STREQ(cls, L"Static");

        IConnectionPointContainer* cpc = nullptr;
        ASSERT_EQ(control->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc)),
                  S_OK);
        ASSERT_EQ(cpc->FindConnectionPoint(kEventsIid, &point), S_OK);
        cpc->Release();
        ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
    }

    void TearDown() override { Destroy(); }

    // Takes the control down the way a container does.
    void Destroy() {
        if (point) {
            point->Unadvise(cookie);
            point->Release();
            point = nullptr;
        }
        if (ole) {
            ole->Close(OLECLOSE_NOSAVE);
            ole->SetClientSite(nullptr);
            ole->Release();
            ole = nullptr;
        }
        if (control) {
            EXPECT_EQ(control->Release(), 0u);
            control = nullptr;
        }
    }

    VARIANT_BOOL Begin() {
        VARIANT v;
        VariantInit(&v);
        return CallMethod(control, kBeginReadCard, &v) == S_OK ? v.boolVal : VARIANT_FALSE;
    }
    void Stop() { ASSERT_EQ(CallMethod(control, kStopReadCard, nullptr), S_OK); }

    TestSite site;
    EventSink sink;
    IDispatch* control = nullptr;
    IOleObject* ole = nullptr;
    IConnectionPoint* point = nullptr;
    DWORD cookie = 0;
    HWND controlWindow = nullptr;
};

TEST_F(PollingTest, EverySuccessfulReadFiresOneEventOnTheContainersThread) {
    const long decodedBefore = SimCalls("DecodeBmpPhoto");
    const int threads = ThreadCount();
    ASSERT_EQ(Begin(), VARIANT_TRUE);
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(GetProp(control, kIsRepeat, &v), S_OK);
    EXPECT_EQ(v.boolVal, VARIANT_FALSE);
    EXPECT_EQ(ThreadCount(), threads + 1);

    // A second start leaves the running loop and IsRepeat alone.
    ASSERT_EQ(PutProp(control, kIsRepeat, Bool(true)), S_OK);
    EXPECT_EQ(Begin(), VARIANT_TRUE);
    EXPECT_EQ(ThreadCount(), threads + 1);
    ASSERT_EQ(GetProp(control, kIsRepeat, &v), S_OK);
    EXPECT_EQ(v.boolVal, VARIANT_TRUE);

    PumpMessages(1300);
    Stop();
    EXPECT_EQ(ThreadCount(), threads);
    PumpMessages(300);  // what was posted before the stop still arrives
    const long reads = SimCalls("DecodeBmpPhoto") - decodedBefore;
    EXPECT_GE(reads, 3);
    EXPECT_EQ(sink.events, reads);
    EXPECT_EQ(sink.eventsOffThread, 0);
    EXPECT_EQ(sink.eventsWithArgs, 0);

    // Stopped stays stopped; stopping again changes nothing.
    const long opened = SimCalls("InitCommExt");
    const DWORD start = GetTickCount();
    Stop();
    EXPECT_LT(GetTickCount() - start, 100u);
    PumpMessages(500);
    EXPECT_EQ(SimCalls("InitCommExt"), opened);
    EXPECT_EQ(sink.events, reads);
}

TEST_F(PollingTest, FailedReadsFireNothing) {
    SetSimulator({{"card", "0"}});
    const long opened = SimCalls("InitCommExt");
    const long contents = SimCalls("Read_Content");
    ASSERT_EQ(Begin(), VARIANT_TRUE);
    PumpMessages(900);
    Stop();
    PumpMessages(200);
    EXPECT_GE(SimCalls("InitCommExt") - opened, 3);
    // IsRepeat is off while polling: no card ends each attempt before Read_Content.
    EXPECT_EQ(SimCalls("Read_Content"), contents);
    EXPECT_EQ(sink.events, 0);

    // IsRepeat stays off after polling: a read without a card fails at once.
    const DWORD start = GetTickCount();
    EXPECT_EQ(CallText(control, kReadCard), L"认证失败，请重新放卡");
    EXPECT_LT(GetTickCount() - start, 900u);
}

TEST_F(PollingTest, ReadCardStopsPollingAndFiresNoEventOfItsOwn) {
    const long decodedBefore = SimCalls("DecodeBmpPhoto");
    ASSERT_EQ(Begin(), VARIANT_TRUE);
    ASSERT_TRUE(PumpUntil(5000, [&] { return sink.events >= 1; }));
    EXPECT_EQ(CallText(control, kReadCard), L"0");
    PumpMessages(300);
    const long reads = SimCalls("DecodeBmpPhoto") - decodedBefore;
    EXPECT_EQ(sink.events, reads - 1);  // every polling read, not ReadCard's

    const long opened = SimCalls("InitCommExt");
    PumpMessages(700);
    EXPECT_EQ(SimCalls("InitCommExt"), opened);
    EXPECT_EQ(sink.events, reads - 1);
}

// A polling read stuck in the SDK beyond the 2000 ms that StopReadCard waits:
// the stop returns, the stuck read no longer counts as polling, and the next
// read waits for that thread to end first.
TEST_F(PollingTest, AThreadOutlivingTheStopIsWaitedForByTheNextRead) {
    const int threads = ThreadCount();
    SetSimulator({{"read_delay_ms", "2600"}});
    ASSERT_EQ(Begin(), VARIANT_TRUE);
    ASSERT_TRUE(PumpUntil(2000, [&] { return SimCalls("Authenticate") > 0 && SimCalls("InitCommExt") > 0; }));
    PumpMessages(300);  // the thread is now inside Read_Content
    const DWORD start = GetTickCount();
    Stop();
    const DWORD stopped = GetTickCount() - start;
    EXPECT_GE(stopped, 1900u);
    EXPECT_LT(stopped, 2400u);
    EXPECT_EQ(ThreadCount(), threads + 1);
    SetSimulator({});
    EXPECT_EQ(CallLong(control, 36), 0);  // ReadCardExt
    EXPECT_EQ(ThreadCount(), threads);
    PumpMessages(300);
    EXPECT_EQ(sink.events, 0);
}

TEST_F(PollingTest, DestroyingAPollingControlEndsItsThreadFirst) {
    const int threads = ThreadCount();
    ASSERT_EQ(Begin(), VARIANT_TRUE);
    ASSERT_TRUE(PumpUntil(5000, [&] { return sink.events >= 1; }));
    EXPECT_EQ(ThreadCount(), threads + 1);
    // The container lets go without stopping the loop, deactivating the control
    // or disconnecting its sink.
    point->Release();
    point = nullptr;
    ole->SetClientSite(nullptr);
    ole->Release();
    ole = nullptr;
    EXPECT_EQ(control->Release(), 0u);
    control = nullptr;
    EXPECT_EQ(ThreadCount(), threads);
    EXPECT_FALSE(IsWindow(controlWindow));

    const long opened = SimCalls("InitCommExt");
    const int events = sink.events;
    PumpMessages(600);
    EXPECT_EQ(SimCalls("InitCommExt"), opened);
    EXPECT_EQ(sink.events, events);
    EXPECT_EQ(sink.Refs(), 1u);  // the control let go of the sink
}

TEST_F(PollingTest, AReadThatRunsOutOfMemoryFailsAndPollingGoesOn) {
#ifdef _WIN64
    GTEST_SKIP() << "the address space of a 64-bit process cannot be used up in a test";
#else
    // Converting this folder for the SDK takes a 4 MB block, which the polling
    // thread cannot get while the address space is used up.
    VARIANT folder;
    folder.vt = VT_BSTR;
    folder.bstrVal = SysAllocStringLen(nullptr, 4 * 1024 * 1024);
    ASSERT_NE(folder.bstrVal, nullptr);
    std::fill(folder.bstrVal, folder.bstrVal + SysStringLen(folder.bstrVal), L'x');
    ASSERT_EQ(PutProp(control, kOutDir, folder), S_OK);
    VariantClear(&folder);
    const long opened = SimCalls("InitCommExt");

    AddressSpaceHog hog;
    ASSERT_EQ(Begin(), VARIANT_TRUE);
    hog.Take();  // well inside the first 200 ms pause
    PumpMessages(1000);
    hog.Give();

    // The host is still here, and the same thread reads again once memory is
    // back; with a folder the photo can go to, its reads fire events again.
    EXPECT_TRUE(PumpUntil(5000, [&] { return SimCalls("InitCommExt") > opened; }));
    VARIANT plain;
    plain.vt = VT_BSTR;
    plain.bstrVal = SysAllocString(StageDir().c_str());
    EXPECT_EQ(PutProp(control, kOutDir, plain), S_OK);
    VariantClear(&plain);
    EXPECT_TRUE(PumpUntil(3000, [&] { return sink.events > 0; }));
    Stop();
    EXPECT_EQ(SimState("reader_open"), "0");
#endif
}

}  // namespace
}  // namespace ctltest
