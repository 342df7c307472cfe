// The camera path under the video framework of the platform, against the
// simulated camera (camera_sim.dll beside this program, registered by the
// test): discovery, open codes, frames in each format, register reads, the
// close and COM initialisation.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "camera_extension.h"
#include "camera_frame.h"
#include "camera_sim_files.h"
#include "camera_sim_model.h"
#include "camera_win.h"
#include "capture_state.h"
#include "program_folder_win.h"
#include "refused_allocations.h"

namespace {

constexpr wchar_t kInstances[] = L"CLSID\\{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\Instance\\";
constexpr wchar_t kSimClsid[] = L"{58FC5556-90CF-49A7-8439-7F3A6F643271}";

void AddInstance(const std::wstring& name, const wchar_t* clsid = kSimClsid) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (kInstances + name).c_str(), 0, nullptr, 0, KEY_WRITE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"CLSID", 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid),
                   static_cast<DWORD>((wcslen(clsid) + 1) * sizeof(wchar_t)));
    RegSetValueExW(key, L"FriendlyName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                   static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

void RemoveInstance(const std::wstring& name) {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (kInstances + name).c_str());
}

// Registers the simulated camera once for the whole program.
class SimRegistration : public ::testing::Environment {
  public:
    void SetUp() override {
        WriteSimSettings("");
        module_ = LoadLibraryA((ModuleFolderAnsi(nullptr) + "camera_sim.dll").c_str());
        ASSERT_NE(module_, nullptr) << "camera_sim.dll beside the test";
        auto reg = reinterpret_cast<HRESULT(WINAPI*)()>(
            reinterpret_cast<void*>(GetProcAddress(module_, "DllRegisterServer")));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), S_OK);
    }
    // Other programs in the same Wine prefix must not find the camera.
    void TearDown() override {
        auto unreg = reinterpret_cast<HRESULT(WINAPI*)()>(
            reinterpret_cast<void*>(GetProcAddress(module_, "DllUnregisterServer")));
        if (unreg) unreg();
    }

  private:
    HMODULE module_ = nullptr;
};
const auto* const kRegistration = ::testing::AddGlobalTestEnvironment(new SimRegistration);

class CameraTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DeviceKind = CameraSensor;
        WriteSimSettings("frame_interval_ms=10\n");
    }
    void TearDown() override {
        if (handle_) CloseCamera(handle_);
        ReleaseCameraList();
        WriteSimSettings("");
    }
    // Discovers the simulated camera and opens it with the given settings.
    int Open(const std::string& settings) {
        WriteSimSettings("frame_interval_ms=10\n" + settings);
        if (EnumerateCameras() < 1) return 1;
        return OpenCamera(0, &handle_);
    }
    SensorHandle* handle_ = nullptr;
};

// The frame number whose pattern the converted frame holds, or -1.
int MatchingPatternFrame(const std::vector<uint8_t>& frame) {
    const uint32_t n = (frame[0] * 183u) & 0xFF;  // 183 * 7 = 1 mod 256
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            if (frame[y * 640 + x] != camera_sim::PatternPixel(x, y, n)) return -1;
        }
    }
    return static_cast<int>(n);
}

TEST_F(CameraTest, DiscoveryListsTheVendorsCamerasOnly) {
    const std::vector<std::wstring> extra = {L"USB#VID_1B55&PID_0914#upper", L"usb#vid_046d&pid_0825#other",
                                             L"usb vid_1b55&pid_0912 nohash", L"usb#vid_1b55#short"};
    for (const auto& name : extra) AddInstance(name);
    const int found = EnumerateCameras();
    for (const auto& name : extra) RemoveInstance(name);

    ASSERT_EQ(found, 2);
    EXPECT_EQ(DeviceCount.load(), 2);
    std::vector<uint16_t> ids = {CameraList[0].productId, CameraList[1].productId};
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<uint16_t>{0x0912, 0x0914}));
    EXPECT_EQ(CameraList[0].vendorId, 0x1B55);
    EXPECT_NE(CameraList[1].moniker, nullptr);
    EXPECT_EQ(CameraList[2].moniker, nullptr);
    EXPECT_EQ(CameraProductId(0), CameraList[0].productId);

    EXPECT_EQ(ReleaseCameraList(), 0);
    EXPECT_EQ(DeviceCount.load(), 0);
    EXPECT_EQ(CameraList[0].moniker, nullptr);
}

TEST_F(CameraTest, SeventeenthCameraIsNotListed) {
    std::vector<std::wstring> names;
    for (int i = 1; i < 17; ++i) names.push_back(L"usb#vid_1b55&pid_0912#more" + std::to_wstring(i));
    for (const auto& name : names) AddInstance(name);
    const int found = EnumerateCameras();
    for (const auto& name : names) RemoveInstance(name);
    EXPECT_EQ(found, 16);
    EXPECT_EQ(DeviceCount.load(), 16);
}

TEST_F(CameraTest, FramesOfEachFormatBecomeTheGreyPicture) {
    struct Case {
        const char* settings;
        int result;
    } const cases[] = {
        {"format=rgb24\nmode=1\n", 0},
        {"format=yuy2\nmode=2\n", 0},
        {"format=grey\nmode=2\n", 0},
        {"format=rgb32\nmode=2\n", -1},                // 4 bytes a pixel are ignored
        {"format=yuy2\nmode=3\n", -1},                 // mode 3 counts as 1: only RGB24 connects
        {"format=yuy2\nmode=2\nmode_result=0\n", -1},  // a failed mode read counts as 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        ASSERT_EQ(Open(c.settings), 0);
        ASSERT_EQ(StartCameraGraph(handle_), 0);
        std::vector<uint8_t> frame(kGreyFrameBytes, 0xEE);
        EXPECT_EQ(ReadCameraFrame(handle_, frame.data()), c.result);
        if (c.result == 0) {
            EXPECT_GE(MatchingPatternFrame(frame), 0) << "the converted frame is the sensor's picture";
        }
        EXPECT_EQ(CloseCamera(handle_), 0);
        handle_ = nullptr;
        ReleaseCameraList();
    }
}

TEST_F(CameraTest, TwoReadsAfterOneFrame) {
    ASSERT_EQ(Open("frames=1\n"), 0);
    ASSERT_EQ(StartCameraGraph(handle_), 0);
    std::vector<uint8_t> frame(kGreyFrameBytes);
    EXPECT_EQ(ReadCameraFrame(handle_, frame.data()), 0);
    EXPECT_EQ(MatchingPatternFrame(frame), 0);
    EXPECT_EQ(ReadCameraFrame(handle_, frame.data()), -1)
        << "the second read waits for a frame that never comes";
    EXPECT_EQ(ReadCameraFrame(nullptr, frame.data()), -2);
    EXPECT_EQ(ReadCameraFrame(handle_, nullptr), -3);
}

TEST_F(CameraTest, ReadTimesOutWhileTheGraphIsStopped) {
    ASSERT_EQ(Open(""), 0);
    std::vector<uint8_t> frame(kGreyFrameBytes, 0x5A);
    EXPECT_EQ(ReadCameraFrame(handle_, frame.data()), -1);
    EXPECT_EQ(frame, std::vector<uint8_t>(kGreyFrameBytes, 0x5A));
}

TEST_F(CameraTest, RegisterReadsAnswerFromParameterMemory) {
    ASSERT_EQ(Open("status_polls=3\nserial=AB123456789\n"), 0);
    const long setsBefore = SimCount("address_sets");
    const long getsBefore = SimCount("read_gets");
    std::string serial;
    for (uint8_t a = 14; a < 25; ++a) {
        uint8_t byte = 0;
        ASSERT_EQ(ReadCameraRegister(handle_, a, &byte), 0) << int(a);
        serial.push_back(static_cast<char>(byte));
    }
    EXPECT_EQ(serial, "AB123456789");
    EXPECT_EQ(SimCount("address_sets") - setsBefore, 11);
    EXPECT_EQ(SimCount("read_gets") - getsBefore, 11 * 4) << "three not-ready answers before each byte";
    uint8_t byte = 0;
    EXPECT_EQ(ReadCameraRegister(nullptr, 14, &byte), -1);
}

TEST_F(CameraTest, RegisterReadWhoseStatusStaysNotValid) {
    ASSERT_EQ(Open("status_polls=-1\n"), 0);
    uint8_t byte = 0xEE;
    const long readsBefore = SimCount("read_gets");
    EXPECT_EQ(ReadCameraRegister(handle_, 14, &byte), -3);
    EXPECT_GT(SimCount("read_gets"), readsBefore + 1) << "the status was asked again";
    EXPECT_EQ(byte, 0xEE);
}

TEST_F(CameraTest, OpenSwitchesTheCameraOnAndCloseOff) {
    const long alive = CSampleGrabberCB::Alive();
    ASSERT_EQ(Open(""), 0);
    EXPECT_EQ(SimState()["active"], "1");
    EXPECT_EQ(CSampleGrabberCB::Alive(), alive + 1);
    EXPECT_EQ(handle_->deviceIndex, 0);
    EXPECT_NE(handle_->graph, nullptr);
    EXPECT_NE(handle_->extensionUnit.control, nullptr);
    EXPECT_EQ(CloseCamera(handle_), 0);
    handle_ = nullptr;
    EXPECT_EQ(SimState()["active"], "0");
    EXPECT_EQ(CSampleGrabberCB::Alive(), alive);
    EXPECT_EQ(CloseCamera(nullptr), -1);
}

TEST_F(CameraTest, CloseWhoseStateReadFailsLeavesTheCameraOn) {
    const long alive = CSampleGrabberCB::Alive();
    ASSERT_EQ(Open("selector4_result=0\n"), 0);
    EXPECT_EQ(CloseCamera(handle_), 0);
    handle_ = nullptr;
    EXPECT_EQ(SimState()["active"], "1");
    EXPECT_EQ(CSampleGrabberCB::Alive(), alive) << "everything else is released";
}

// A media control whose Stop fails, as a graph that cannot stop its stream.
class FailingStop final : public IMediaControl {
  public:
    STDMETHODIMP QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Run() override { return S_OK; }
    STDMETHODIMP Pause() override { return S_OK; }
    STDMETHODIMP Stop() override { return E_FAIL; }
    STDMETHODIMP GetState(LONG, OAFilterState*) override { return E_NOTIMPL; }
    STDMETHODIMP RenderFile(BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP AddSourceFilter(BSTR, IDispatch**) override { return E_NOTIMPL; }
    STDMETHODIMP get_FilterCollection(IDispatch**) override { return E_NOTIMPL; }
    STDMETHODIMP get_RegFilterCollection(IDispatch**) override { return E_NOTIMPL; }
    STDMETHODIMP StopWhenReady() override { return E_NOTIMPL; }
};

TEST_F(CameraTest, CallbackOutlivesACloseWhoseStopFailed) {
    const long alive = CSampleGrabberCB::Alive();
    ASSERT_EQ(Open(""), 0);
    static FailingStop failing;
    handle_->mediaControl->Release();
    handle_->mediaControl = &failing;
    CSampleGrabberCB* callback = handle_->grabberCallback;
    EXPECT_EQ(CloseCamera(handle_), 0);
    handle_ = nullptr;
    EXPECT_EQ(CSampleGrabberCB::Alive(), alive + 1) << "a stream that may still run keeps its callback";
    // What a streaming thread still inside the grabber would do next.
    std::vector<uint8_t> grey(kGreyFrameBytes, 7);
    EXPECT_EQ(callback->BufferCB(0.0, grey.data(), kGreyFrameBytes), S_OK);
}

TEST_F(CameraTest, OpenCodes) {
    struct Case {
        const char* what;
        const char* settings;
        int result;
    } const cases[] = {
        {"no topology interface", "topology=0\n", -4},
        {"no device-specific node", "dev_specific_node=0\n", -4},
    };
    for (const auto& c : cases) {
        const long alive = CSampleGrabberCB::Alive();
        EXPECT_EQ(Open(c.settings), c.result) << c.what;
        EXPECT_EQ(handle_, nullptr) << c.what;
        EXPECT_EQ(CSampleGrabberCB::Alive(), alive) << c.what;
        ReleaseCameraList();
    }
    ASSERT_EQ(EnumerateCameras(), 1);
    EXPECT_EQ(OpenCamera(1, &handle_), -19);
    EXPECT_EQ(OpenCamera(-1, &handle_), -19);
    ReleaseCameraList();
    EXPECT_EQ(OpenCamera(0, &handle_), -19) << "after the list was released";

    // A listed device whose class cannot be created.
    RemoveInstance(L"usb#vid_1b55&pid_0912#sim0");
    AddInstance(L"usb#vid_1b55&pid_0912#gone", L"{00000000-1111-2222-3333-444444444444}");
    const int found = EnumerateCameras();
    const int opened = found == 1 ? OpenCamera(0, &handle_) : 1;
    RemoveInstance(L"usb#vid_1b55&pid_0912#gone");
    AddInstance(L"usb#vid_1b55&pid_0912#sim0");
    EXPECT_EQ(found, 1);
    EXPECT_EQ(opened, -3);
    EXPECT_EQ(handle_, nullptr);
}

// Fails to create one class and creates every other one as usual.
CLSID gRefusedClass = {};
HRESULT RefuseOneClass(REFCLSID clsid, REFIID iid, void** out) {
    if (clsid == gRefusedClass) {
        *out = nullptr;
        return REGDB_E_CLASSNOTREG;
    }
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out);
}

TEST_F(CameraTest, OpenCodesOfTheFrameworkObjects) {
    const CLSID grabber = {0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
    struct Case {
        const char* what;
        CLSID refused;
        int result;
    } const cases[] = {
        {"filter graph", CLSID_FilterGraph, -5},
        {"sample grabber", grabber, -7},
        {"capture graph builder", CLSID_CaptureGraphBuilder2, -10},
    };
    for (const auto& c : cases) {
        gRefusedClass = c.refused;
        const long alive = CSampleGrabberCB::Alive();
        const CameraObjectFactory previous = SetCameraObjectFactory(&RefuseOneClass);
        const int r = Open("");
        SetCameraObjectFactory(previous);
        EXPECT_EQ(r, c.result) << c.what;
        EXPECT_EQ(handle_, nullptr) << c.what;
        EXPECT_EQ(CSampleGrabberCB::Alive(), alive) << c.what;
        ReleaseCameraList();
    }
    gRefusedClass = CLSID_SystemDeviceEnum;
    const CameraObjectFactory previous = SetCameraObjectFactory(&RefuseOneClass);
    EXPECT_EQ(EnumerateCameras(), 0) << "no device enumerator";
    SetCameraObjectFactory(previous);
}

// A sample grabber filter that refuses one step of the open; it counts its
// references so the test sees that a failed open released them all.
enum class Refuse { Interface, MediaType, Buffering, Callback };

class FakeGrabber final : public IBaseFilter, public ISampleGrabber {
  public:
    explicit FakeGrabber(Refuse refuse) : refuse_(refuse) {}
    long Refs() const { return refs_; }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IPersist || iid == IID_IMediaFilter || iid == IID_IBaseFilter) {
            *out = static_cast<IBaseFilter*>(this);
        } else if (iid == IID_ISampleGrabber && refuse_ != Refuse::Interface) {
            *out = static_cast<ISampleGrabber*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override { return --refs_; }

    STDMETHODIMP GetClassID(CLSID*) override { return E_NOTIMPL; }
    STDMETHODIMP Stop() override { return S_OK; }
    STDMETHODIMP Pause() override { return S_OK; }
    STDMETHODIMP Run(REFERENCE_TIME) override { return S_OK; }
    STDMETHODIMP GetState(DWORD, FILTER_STATE* state) override {
        *state = State_Stopped;
        return S_OK;
    }
    STDMETHODIMP SetSyncSource(IReferenceClock*) override { return S_OK; }
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override {
        *clock = nullptr;
        return S_OK;
    }
    STDMETHODIMP EnumPins(IEnumPins**) override { return E_NOTIMPL; }
    STDMETHODIMP FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryFilterInfo(FILTER_INFO*) override { return E_NOTIMPL; }
    STDMETHODIMP JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return S_OK; }
    STDMETHODIMP QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

    STDMETHODIMP SetOneShot(WINBOOL) override { return S_OK; }
    STDMETHODIMP SetMediaType(const AM_MEDIA_TYPE*) override {
        return refuse_ == Refuse::MediaType ? E_FAIL : S_OK;
    }
    STDMETHODIMP GetConnectedMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP SetBufferSamples(WINBOOL) override { return refuse_ == Refuse::Buffering ? E_FAIL : S_OK; }
    STDMETHODIMP GetCurrentBuffer(LONG*, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetCurrentSample(IMediaSample**) override { return E_NOTIMPL; }
    STDMETHODIMP SetCallback(ISampleGrabberCB* callback, LONG) override {
        return callback && refuse_ == Refuse::Callback ? E_FAIL : S_OK;
    }

  private:
    Refuse refuse_;
    long refs_ = 1;
};

// A filter graph without a media control.
class GraphWithoutControl final : public IGraphBuilder {
  public:
    long Refs() const { return refs_; }
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IFilterGraph && iid != IID_IGraphBuilder) return E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override { return --refs_; }
    STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return S_OK; }
    STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
    STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }
    STDMETHODIMP Connect(IPin*, IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP Render(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP RenderFile(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    STDMETHODIMP SetLogFile(DWORD_PTR) override { return E_NOTIMPL; }
    STDMETHODIMP Abort() override { return E_NOTIMPL; }
    STDMETHODIMP ShouldOperationContinue() override { return E_NOTIMPL; }

  private:
    long refs_ = 1;
};

FakeGrabber* gFakeGrabber = nullptr;
GraphWithoutControl* gFakeGraph = nullptr;

HRESULT CreateFakes(REFCLSID clsid, REFIID iid, void** out) {
    const CLSID grabber = {0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
    if (clsid == grabber && gFakeGrabber) return gFakeGrabber->QueryInterface(iid, out);
    if (clsid == CLSID_FilterGraph && gFakeGraph) return gFakeGraph->QueryInterface(iid, out);
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out);
}

TEST_F(CameraTest, OpenCodesOfRefusingFrameworkObjects) {
    struct Case {
        const char* what;
        Refuse refuse;
        const char* settings;
        int result;
    } const cases[] = {
        {"grabber without ISampleGrabber", Refuse::Interface, "", -8},
        {"RGB24 refused in mode 1", Refuse::MediaType, "mode=1\n", -9},
        {"buffering refused", Refuse::Buffering, "", -11},
        {"callback refused", Refuse::Callback, "", -12},
    };
    for (const auto& c : cases) {
        FakeGrabber grabber(c.refuse);
        gFakeGrabber = &grabber;
        const long alive = CSampleGrabberCB::Alive();
        const CameraObjectFactory previous = SetCameraObjectFactory(&CreateFakes);
        const int r = Open(c.settings);
        SetCameraObjectFactory(previous);
        gFakeGrabber = nullptr;
        EXPECT_EQ(r, c.result) << c.what;
        EXPECT_EQ(handle_, nullptr) << c.what;
        EXPECT_EQ(grabber.Refs(), 1) << c.what << ": every reference of the open released";
        EXPECT_EQ(CSampleGrabberCB::Alive(), alive) << c.what;
        ReleaseCameraList();
    }

    // Mode 2 sets no media type, so a grabber that refuses RGB24 opens.
    FakeGrabber picky(Refuse::MediaType);
    gFakeGrabber = &picky;
    const CameraObjectFactory previous = SetCameraObjectFactory(&CreateFakes);
    EXPECT_EQ(Open("mode=2\n"), 0);
    SetCameraObjectFactory(previous);
    gFakeGrabber = nullptr;
    ASSERT_NE(handle_, nullptr);
    EXPECT_EQ(CloseCamera(handle_), 0);
    handle_ = nullptr;
    EXPECT_EQ(picky.Refs(), 1);
    ReleaseCameraList();

    GraphWithoutControl graph;
    gFakeGraph = &graph;
    SetCameraObjectFactory(&CreateFakes);
    EXPECT_EQ(Open(""), -6);
    SetCameraObjectFactory(previous);
    gFakeGraph = nullptr;
    EXPECT_EQ(handle_, nullptr);
    EXPECT_EQ(graph.Refs(), 1);
}

// Fails the allocations of one size and makes every other one.
TEST_F(CameraTest, OpenCodesOfFailedAllocations) {
    struct Case {
        const char* what;
        size_t refused;
        int result;
    } const cases[] = {
        {"callback frame buffer", kGreyFrameBytes, -12},
        {"handle record", sizeof(SensorHandle), -2},
    };
    for (const auto& c : cases) {
        const long alive = CSampleGrabberCB::Alive();
        ASSERT_GE(EnumerateCameras(), 1);
        int r;
        {
            RefusedAllocations refused([&](size_t bytes) { return bytes == c.refused; });
            r = OpenCamera(0, &handle_);
        }
        EXPECT_EQ(r, c.result) << c.what;
        EXPECT_EQ(handle_, nullptr) << c.what;
        EXPECT_EQ(CSampleGrabberCB::Alive(), alive) << c.what;
        ReleaseCameraList();
    }
}

TEST_F(CameraTest, ExtensionPropertyChecks) {
    uint8_t data[2] = {};
    EXPECT_EQ(GetExtensionProperty(nullptr, kSelectorVideoMode, data, 1), E_POINTER);
    EXPECT_EQ(SetExtensionProperty(nullptr, kSelectorCameraActive, data, 1), E_POINTER);
    ExtensionUnitControl empty = {kCameraExtensionSet, 0, nullptr};
    EXPECT_EQ(GetExtensionProperty(&empty, kSelectorVideoMode, data, 1), E_HANDLE);
    EXPECT_EQ(SetExtensionProperty(&empty, kSelectorCameraActive, data, 1), E_HANDLE);

    ASSERT_EQ(Open("mode=2\n"), 0);
    EXPECT_EQ(GetExtensionProperty(&handle_->extensionUnit, kSelectorVideoMode, data, 1), S_OK);
    EXPECT_EQ(data[0], 2);
    EXPECT_EQ(GetExtensionProperty(&handle_->extensionUnit, kSelectorVideoMode, data, 2), E_FAIL)
        << "one byte came back for two asked";
    EXPECT_TRUE(FAILED(GetExtensionProperty(&handle_->extensionUnit, 5, data, 2))) << "unknown selector";

    EXPECT_EQ(SetCameraActive(handle_, false), 0);
    EXPECT_EQ(SimState()["active"], "0");
    EXPECT_EQ(SetCameraActive(nullptr, true), -1);
    DeviceKind = UsbSensor;
    EXPECT_EQ(SetCameraActive(handle_, true), 0);
    EXPECT_EQ(SimState()["active"], "0") << "nothing is sent for USB sensors";
    DeviceKind = CameraSensor;
}

// COM as the host thread had it before discovery, after the list is released.
TEST(CameraCom, DiscoveryBalancesItsInitialisation) {
    std::thread([] {
        // A fresh thread: two discoveries, one release leave COM uninitialised.
        EnumerateCameras();
        EnumerateCameras();
        ReleaseCameraList();
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        EXPECT_EQ(hr, S_OK) << "no apartment left behind";
        if (SUCCEEDED(hr)) CoUninitialize();
    }).join();
    std::thread([] {
        // The host's own multithreaded COM survives discovery and release.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_GE(EnumerateCameras(), 1);
        ReleaseCameraList();
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        EXPECT_EQ(hr, S_FALSE) << "the host's initialisation is still there";
        if (SUCCEEDED(hr)) CoUninitialize();
        CoUninitialize();
    }).join();
}

}  // namespace
