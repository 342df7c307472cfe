// Simulated USB video-camera sensor: an in-process COM server with one video
// capture filter. The filter has one output pin of the capture category, a
// streaming thread that delivers frames while the graph runs, and a topology
// with one node whose IKsControl answers the sensor's extension unit.
// Settings: "camera_sim.ini" beside the DLL, read when a filter is created.
// State: counters kept in memory; the test in the same process reads them as
// text through the CameraSimState export. No request touches the disk, so a
// request costs what it costs on a camera, whatever the disk is doing.
#include <windows.h>
#include <dshow.h>
#include <ks.h>
#include <ksmedia.h>
#include <ksproxy.h>

#include "program_folder_win.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera_extension.h"
#include "camera_sim_model.h"
#include "ks_topology_info.h"

namespace {

// {58FC5556-90CF-49A7-8439-7F3A6F643271}
constexpr CLSID kClsidCameraSim = {
    0x58FC5556, 0x90CF, 0x49A7, {0x84, 0x39, 0x7F, 0x3A, 0x6F, 0x64, 0x32, 0x71}};
// The text form of kClsidCameraSim. The two must match, or the registered class is one that
// DllGetClassObject rejects.
constexpr wchar_t kClsidText[] = L"{58FC5556-90CF-49A7-8439-7F3A6F643271}";
// The key under HKEY_CLASSES_ROOT where DllRegisterServer adds the camera's instance subkey and
// DllUnregisterServer removes it again.
constexpr wchar_t kVideoInputInstances[] = L"CLSID\\{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\Instance";
// Name of the instance subkey; the probe picks the camera by the "vid_1b55" part of its display
// name.
constexpr wchar_t kDefaultInstance[] = L"usb#vid_1b55&pid_0912#sim0";
constexpr wchar_t kFriendlyName[] = L"Kestrova simulated camera";
constexpr wchar_t kPinName[] = L"Capture";
// Grey frames: the 'Y800' FOURCC subtype.
// A node type other than the device-specific one: video processing.
constexpr GUID kNodeTypeVideoProcessing = {
    0xDFF229E5, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
constexpr GUID kSubtypeY800 = {0x30303859, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Set at process attach. Both the settings file's folder and the server path that
// DllRegisterServer writes come from it.
HMODULE gModule = nullptr;
// Counts the live enumerators, filters and nodes; DllCanUnloadNow needs this and gLocks both at
// zero.
std::atomic<long> gObjects{0};
std::atomic<long> gLocks{0};

std::wstring ModuleFolder() { return ModuleFolderWide(gModule); }

// The whole file is read in 4 KB chunks. A missing file gives an empty text, so the filter gets
// whatever ParseSettings makes of no input.
camera_sim::Settings LoadSettings() {
    std::string text;
    if (FILE* f = _wfopen((ModuleFolder() + L"camera_sim.ini").c_str(), L"rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    return camera_sim::ParseSettings(text);
}

// What tests read back: counters since the DLL was loaded and the last state.
struct SimState {
    // Guards every field below; taken through UpdateState for changes and by CameraSimState for
    // reads.
    CRITICAL_SECTION lock;
    long filtersCreated = 0;
    long nodesCreated = 0;
    long runs = 0;
    long stops = 0;
    long framesDelivered = 0;
    long receiveFailures = 0;
    long addressSets = 0;
    long readGets = 0;
    // Stays -1 until the first extension-unit set records the unit's Active() value.
    int active = -1;
    // "none" until the first Pause, Run or Stop of any filter.
    std::string state = "none";
};
// Allocated once at process attach and not freed by any code here, so the export can read it for
// as long as the DLL is loaded.
SimState* gState = nullptr;

// The caller must hold gState->lock. Like snprintf, this returns the full length even when the
// text is cut short.
int FormatState(char* text, int size) {
    return std::snprintf(text, size,
                         "filters_created=%ld\nnodes_created=%ld\nruns=%ld\nstops=%ld\nframes_delivered=%ld\n"
                         "receive_failures=%ld\naddress_sets=%ld\nread_gets=%ld\nactive=%d\nstate=%s\n",
                         gState->filtersCreated, gState->nodesCreated, gState->runs, gState->stops,
                         gState->framesDelivered, gState->receiveFailures, gState->addressSets,
                         gState->readGets, gState->active, gState->state.c_str());
}

// Every counter change runs its lambda under the state lock. The filter's own lock is always
// released before this is called, so the two locks are never held together.
template <typename F>
void UpdateState(F change) {
    EnterCriticalSection(&gState->lock);
    change(*gState);
    LeaveCriticalSection(&gState->lock);
}

// Frees what the struct owns, the format block and the extra interface, and nulls both so a second
// call does nothing; the GUIDs are kept.
void FreeMediaTypeFields(AM_MEDIA_TYPE& mt) {
    if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);
    mt.pbFormat = nullptr;
    mt.cbFormat = 0;
    if (mt.pUnk) mt.pUnk->Release();
    mt.pUnk = nullptr;
}

// The struct is copied field by field, then the format block is duplicated so each copy owns its
// own. pUnk is not carried over.
HRESULT CopyMediaType(AM_MEDIA_TYPE* to, const AM_MEDIA_TYPE& from) {
    *to = from;
    to->pUnk = nullptr;
    to->pbFormat = nullptr;
    if (from.cbFormat) {
        to->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(from.cbFormat));
        if (!to->pbFormat) return E_OUTOFMEMORY;
        std::memcpy(to->pbFormat, from.pbFormat, from.cbFormat);
    }
    return S_OK;
}

// The one media type the camera offers, by its frame format.
HRESULT MakeMediaType(camera_sim::FrameFormat format, AM_MEDIA_TYPE* mt) {
    // The caller owns the result and frees it with FreeMediaTypeFields. On failure nothing is left
    // allocated.
    std::memset(mt, 0, sizeof *mt);
    auto* vih = static_cast<VIDEOINFOHEADER*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
    if (!vih) return E_OUTOFMEMORY;
    std::memset(vih, 0, sizeof *vih);
    // This one size becomes biSizeImage and lSampleSize, and through lSampleSize it sets the
    // allocator's buffer size in Connect.
    const DWORD bytes = static_cast<DWORD>(camera_sim::FrameBytes(format));
    // In 100 ns units this is 33.3 ms, about 30 frames a second. The real pace comes from
    // frame_interval_ms in Stream.
    vih->AvgTimePerFrame = 333333;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = camera_sim::kWidth;
    vih->bmiHeader.biHeight = camera_sim::kHeight;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biSizeImage = bytes;
    mt->majortype = MEDIATYPE_Video;
    switch (format) {
        case camera_sim::FrameFormat::Rgb24:
            mt->subtype = MEDIASUBTYPE_RGB24;
            vih->bmiHeader.biBitCount = 24;
            vih->bmiHeader.biCompression = BI_RGB;
            break;
        case camera_sim::FrameFormat::Rgb32:
            mt->subtype = MEDIASUBTYPE_RGB32;
            vih->bmiHeader.biBitCount = 32;
            vih->bmiHeader.biCompression = BI_RGB;
            break;
        case camera_sim::FrameFormat::Yuy2:
            mt->subtype = MEDIASUBTYPE_YUY2;
            vih->bmiHeader.biBitCount = 16;
            vih->bmiHeader.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
            break;
        case camera_sim::FrameFormat::Grey:
            mt->subtype = kSubtypeY800;
            vih->bmiHeader.biBitCount = 8;
            vih->bmiHeader.biCompression = MAKEFOURCC('Y', '8', '0', '0');
            break;
    }
    mt->bFixedSizeSamples = TRUE;
    mt->lSampleSize = bytes;
    mt->formattype = FORMAT_VideoInfo;
    mt->cbFormat = sizeof(VIDEOINFOHEADER);
    mt->pbFormat = reinterpret_cast<BYTE*>(vih);
    return S_OK;
}

class SimFilter;

// Enumerates exactly one media type, the filter's own format, built anew on each fetch.
class MediaTypeEnum final : public IEnumMediaTypes {
  public:
    MediaTypeEnum(camera_sim::FrameFormat format, ULONG position) : format_(format), position_(position) {
        ++gObjects;
    }
    ~MediaTypeEnum() { --gObjects; }
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IEnumMediaTypes) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        const long r = --refs_;
        if (r == 0) delete this;
        return r;
    }
    // It hands out at most one type per enumeration. Next(2) at position 0 yields one type and
    // S_FALSE; later calls yield none until Reset. The caller frees each type and its format
    // block.
    STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override {
        if (!types) return E_POINTER;
        ULONG n = 0;
        if (count > 0 && position_ == 0) {
            auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
            if (!mt) return E_OUTOFMEMORY;
            if (FAILED(MakeMediaType(format_, mt))) {
                CoTaskMemFree(mt);
                return E_OUTOFMEMORY;
            }
            types[0] = mt;
            n = 1;
            position_ = 1;
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    // Position 1 is the end: Skip(1) from the start gives S_OK, Skip(2) gives S_FALSE.
    STDMETHODIMP Skip(ULONG count) override {
        position_ += count;
        return position_ <= 1 ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        position_ = 0;
        return S_OK;
    }
    // The clone starts at the same position as this enumerator and then moves on its own.
    STDMETHODIMP Clone(IEnumMediaTypes** out) override {
        if (!out) return E_POINTER;
        *out = new (std::nothrow) MediaTypeEnum(format_, position_);
        return *out ? S_OK : E_OUTOFMEMORY;
    }

  private:
    std::atomic<long> refs_{1};
    camera_sim::FrameFormat format_;
    ULONG position_;
};

// Enumerates the filter's single pin. The reference it holds on the pin goes to the filter, which
// keeps the filter alive while the enumerator exists.
class PinEnum final : public IEnumPins {
  public:
    PinEnum(IPin* pin, ULONG position) : pin_(pin), position_(position) {
        pin_->AddRef();
        ++gObjects;
    }
    ~PinEnum() {
        pin_->Release();
        --gObjects;
    }
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IEnumPins) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        const long r = --refs_;
        if (r == 0) delete this;
        return r;
    }
    // Each pin handed out carries its own reference, which the caller releases.
    STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override {
        if (!pins) return E_POINTER;
        ULONG n = 0;
        if (count > 0 && position_ == 0) {
            pins[0] = pin_;
            pin_->AddRef();
            n = 1;
            position_ = 1;
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        position_ += count;
        return position_ <= 1 ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        position_ = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumPins** out) override {
        if (!out) return E_POINTER;
        *out = new (std::nothrow) PinEnum(pin_, position_);
        return *out ? S_OK : E_OUTOFMEMORY;
    }

  private:
    std::atomic<long> refs_{1};
    IPin* pin_;
    ULONG position_;
};

// The node's IKsControl: KSP_NODE requests of the extension property set.
class ExtensionNode final : public IKsControl {
  public:
    // The node holds a counted reference to its filter, so UnitGet and UnitSet always reach a live
    // filter, even after the graph lets the filter go.
    explicit ExtensionNode(SimFilter* filter);
    ~ExtensionNode();
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IKsControl) {
            *out = static_cast<IKsControl*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        const long r = --refs_;
        if (r == 0) delete this;
        return r;
    }
    STDMETHODIMP KsProperty(PKSPROPERTY property, ULONG propertyLength, LPVOID data, ULONG dataLength,
                            ULONG* returned) override;
    // Only properties are answered; methods and events are refused.
    STDMETHODIMP KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG*) override { return E_NOTIMPL; }

  private:
    std::atomic<long> refs_{1};
    SimFilter* filter_;
};

class SimFilter;

// The filter's only pin, an output pin. It also answers the pin-category property through
// IKsPropertySet.
class SimPin final : public IPin, public IKsPropertySet {
  public:
    explicit SimPin(SimFilter* filter) : filter_(filter) {}
    // Tearing down releases whatever Connect took: the peer, its input interface, the allocator
    // and the media type's format block.
    ~SimPin() { Disconnect(); }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP Connect(IPin* receiver, const AM_MEDIA_TYPE* wanted) override;
    // An output pin only starts connections itself, so one offered from outside is refused.
    STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    // Drops this side's hold only; the peer pin is not told. S_FALSE means the pin was not
    // connected.
    STDMETHODIMP Disconnect() override {
        if (!peer_) return S_FALSE;
        if (input_) input_->Release();
        if (allocator_) allocator_->Release();
        peer_->Release();
        FreeMediaTypeFields(type_);
        peer_ = nullptr;
        input_ = nullptr;
        allocator_ = nullptr;
        return S_OK;
    }
    STDMETHODIMP ConnectedTo(IPin** pin) override {
        if (!pin) return E_POINTER;
        *pin = peer_;
        if (!peer_) return VFW_E_NOT_CONNECTED;
        peer_->AddRef();
        return S_OK;
    }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* mt) override {
        if (!mt) return E_POINTER;
        if (!peer_) return VFW_E_NOT_CONNECTED;
        return CopyMediaType(mt, type_);
    }
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* dir) override {
        if (!dir) return E_POINTER;
        *dir = PINDIR_OUTPUT;
        return S_OK;
    }
    // The buffer comes from CoTaskMemAlloc and the caller frees it. sizeof kPinName includes the
    // terminator: 8 wide characters, 16 bytes.
    STDMETHODIMP QueryId(LPWSTR* id) override {
        if (!id) return E_POINTER;
        *id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof kPinName));
        if (!*id) return E_OUTOFMEMORY;
        std::memcpy(*id, kPinName, sizeof kPinName);
        return S_OK;
    }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* mt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** out) override;
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
    STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    // IKsPropertySet: the pin category, which the capture graph builder asks.
    STDMETHODIMP Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD dataLength,
                     DWORD* returned) override {
        if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
        if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
        if (!data) return E_POINTER;
        // The category is a GUID, so a smaller buffer is refused before anything is written.
        if (dataLength < sizeof(GUID)) return E_UNEXPECTED;
        *static_cast<GUID*>(data) = PIN_CATEGORY_CAPTURE;
        if (returned) *returned = sizeof(GUID);
        return S_OK;
    }
    STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD* support) override {
        if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
        if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
        if (support) *support = KSPROPERTY_SUPPORT_GET;
        return S_OK;
    }

    // Public because the filter's Run and Stream use them. Set by a successful Connect and null
    // while the pin is not connected.
    IMemInputPin* input_ = nullptr;
    IMemAllocator* allocator_ = nullptr;

  private:
    SimFilter* filter_;
    IPin* peer_ = nullptr;
    // Owns its format block once connected; Disconnect frees it.
    AM_MEDIA_TYPE type_ = {};
};

class SimFilter final : public IBaseFilter, public IKsTopologyInfo {
  public:
    // Members are initialised in declaration order: settings_ first, because unit_ is built from
    // it, then the pin. Settings are loaded anew for each filter, so a changed ini file affects
    // only filters created afterwards.
    SimFilter() : settings_(LoadSettings()), unit_(settings_), pin_(this) {
        InitializeCriticalSection(&lock_);
        // Manual reset: once set, the event stays signalled until StartStreaming resets it, so the
        // streaming loop cannot miss a stop.
        stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ++gObjects;
        UpdateState([](SimState& s) { ++s.filtersCreated; });
    }
    ~SimFilter() {
        // The streaming thread uses the pin, the settings and the event, so it must end before any
        // of them goes away.
        StopStreaming();
        CloseHandle(stopEvent_);
        if (clock_) clock_->Release();
        DeleteCriticalSection(&lock_);
        --gObjects;
    }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // IKsTopologyInfo is offered only when the settings enable topology, so a test can make
        // that query fail.
        if (iid == IID_IUnknown || iid == IID_IPersist || iid == IID_IMediaFilter || iid == IID_IBaseFilter) {
            *out = static_cast<IBaseFilter*>(this);
        } else if (iid == kIID_IKsTopologyInfo && settings_.topology) {
            *out = static_cast<IKsTopologyInfo*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
    STDMETHODIMP_(ULONG) Release() override {
        const long r = --refs_;
        if (r == 0) delete this;
        return r;
    }

    STDMETHODIMP GetClassID(CLSID* clsid) override {
        if (!clsid) return E_POINTER;
        *clsid = kClsidCameraSim;
        return S_OK;
    }
    // A stop always counts, even when the filter was already stopped.
    STDMETHODIMP Stop() override {
        StopStreaming();
        state_ = State_Stopped;
        UpdateState([](SimState& s) {
            ++s.stops;
            s.state = "stopped";
        });
        return S_OK;
    }
    // Pausing stops any running frame thread and commits the allocator so buffers are ready for
    // Run. VFW_S_CANT_CUE marks a live source that sends nothing while paused.
    STDMETHODIMP Pause() override {
        if (state_ == State_Running) StopStreaming();
        if (pin_.allocator_) pin_.allocator_->Commit();
        state_ = State_Paused;
        UpdateState([](SimState& s) { s.state = "paused"; });
        return VFW_S_CANT_CUE;
    }
    STDMETHODIMP Run(REFERENCE_TIME) override {
        // Returning early keeps a second streaming thread from starting.
        if (state_ == State_Running) return S_OK;
        if (pin_.allocator_) pin_.allocator_->Commit();
        state_ = State_Running;
        UpdateState([](SimState& s) {
            ++s.runs;
            s.state = "running";
        });
        // Frames flow only while the pin is connected; an unconnected filter still reports that it
        // runs.
        if (pin_.input_ && pin_.allocator_) StartStreaming();
        return S_OK;
    }
    STDMETHODIMP GetState(DWORD, FILTER_STATE* state) override {
        if (!state) return E_POINTER;
        *state = state_;
        return state_ == State_Paused ? VFW_S_CANT_CUE : S_OK;
    }
    // The new clock is counted before the old one is released, so passing the same clock again
    // cannot free it.
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override {
        if (clock) clock->AddRef();
        if (clock_) clock_->Release();
        clock_ = clock;
        return S_OK;
    }
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override {
        if (!clock) return E_POINTER;
        *clock = clock_;
        if (clock_) clock_->AddRef();
        return S_OK;
    }
    STDMETHODIMP EnumPins(IEnumPins** out) override {
        if (!out) return E_POINTER;
        *out = new (std::nothrow) PinEnum(&pin_, 0);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override {
        if (!id || !pin) return E_POINTER;
        // Only the pin's own id, "Capture", is found.
        if (wcscmp(id, kPinName) != 0) {
            *pin = nullptr;
            return VFW_E_NOT_FOUND;
        }
        *pin = &pin_;
        pin_.AddRef();
        return S_OK;
    }
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override {
        if (!info) return E_POINTER;
        // Names longer than MAX_FILTER_NAME - 1 characters are cut short, and the last slot is
        // always the terminator. The graph reference handed out is counted for the caller.
        wcsncpy(info->achName, name_, MAX_FILTER_NAME - 1);
        info->achName[MAX_FILTER_NAME - 1] = 0;
        info->pGraph = graph_;
        if (graph_) graph_->AddRef();
        return S_OK;
    }
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
        graph_ = graph;  // not counted: the graph holds the filter
        name_[0] = 0;
        if (name) {
            wcsncpy(name_, name, MAX_FILTER_NAME - 1);
            name_[MAX_FILTER_NAME - 1] = 0;
        }
        return S_OK;
    }
    STDMETHODIMP QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

    // IKsTopologyInfo: one node, device-specific unless the settings say otherwise.
    STDMETHODIMP get_NumCategories(DWORD* count) override {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    STDMETHODIMP get_Category(DWORD index, GUID* category) override {
        if (!category) return E_POINTER;
        if (index != 0) return E_INVALIDARG;
        *category = KSCATEGORY_VIDEO;
        return S_OK;
    }
    STDMETHODIMP get_NumConnections(DWORD* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    STDMETHODIMP get_ConnectionInfo(DWORD, KSTOPOLOGY_CONNECTION*) override { return E_INVALIDARG; }
    STDMETHODIMP get_NodeName(DWORD, WCHAR*, DWORD, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP get_NumNodes(DWORD* count) override {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    STDMETHODIMP get_NodeType(DWORD node, GUID* type) override {
        if (!type) return E_POINTER;
        if (node != 0) return E_INVALIDARG;
        *type = settings_.devSpecificNode ? KSNODETYPE_DEV_SPECIFIC : kNodeTypeVideoProcessing;
        return S_OK;
    }
    STDMETHODIMP CreateNodeInstance(DWORD node, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (node != 0) return E_INVALIDARG;
        // The node starts with one reference. QueryInterface adds the caller's, and Release drops
        // the starting one, so the caller holds the only reference, or the node is deleted when
        // the interface is refused.
        auto* n = new (std::nothrow) ExtensionNode(this);
        if (!n) return E_OUTOFMEMORY;
        const HRESULT hr = n->QueryInterface(iid, out);
        n->Release();
        if (SUCCEEDED(hr)) UpdateState([](SimState& s) { ++s.nodesCreated; });
        return hr;
    }

    // The node's requests, answered under the filter's lock.
    bool UnitSet(uint32_t selector, const uint8_t* data, uint32_t length) {
        EnterCriticalSection(&lock_);
        const bool ok = unit_.Set(selector, data, length);
        const int active = unit_.Active();
        LeaveCriticalSection(&lock_);
        // The active value and address count are recorded after the filter's lock is released. An
        // address set counts whether or not the unit accepted it.
        UpdateState([&](SimState& s) {
            s.active = active;
            if (selector == camera_sim::kSelectorAddress) ++s.addressSets;
        });
        return ok;
    }
    bool UnitGet(uint32_t selector, uint8_t* data, uint32_t length, uint32_t* returned) {
        EnterCriticalSection(&lock_);
        const bool ok = unit_.Get(selector, data, length, returned);
        LeaveCriticalSection(&lock_);
        // A read counts whether or not the unit answered it.
        if (selector == camera_sim::kSelectorRead) UpdateState([](SimState& s) { ++s.readGets; });
        return ok;
    }

    camera_sim::FrameFormat Format() const { return settings_.format; }

  private:
    void StartStreaming() {
        // Clears the signal left by the last stop; otherwise the new thread's first wait would end
        // the loop at once.
        ResetEvent(stopEvent_);
        thread_ = CreateThread(nullptr, 0, &SimFilter::StreamThread, this, 0, nullptr);
    }
    void StopStreaming() {
        if (!thread_) return;
        SetEvent(stopEvent_);
        // A thread waiting for a free buffer wakes up with a failure.
        if (pin_.allocator_) pin_.allocator_->Decommit();
        // The wait has no limit, so Stream must notice the event. The decommit above frees it from
        // a blocked GetBuffer.
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    static DWORD WINAPI StreamThread(void* self) {
        // The thread joins the multithreaded apartment before any COM call, so it can call the
        // pin's input and the allocator.
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        static_cast<SimFilter*>(self)->Stream();
        CoUninitialize();
        return 0;
    }
    void Stream() {
        const size_t bytes = camera_sim::FrameBytes(settings_.format);
        int sent = 0;
        // Each pass waits one frame interval and ends when the stop event is set. At 20 ms a frame
        // is due about 50 times a second.
        while (WaitForSingleObject(stopEvent_, settings_.frameIntervalMs) == WAIT_TIMEOUT) {
            // With a non-negative frame limit, the loop keeps waiting after the last frame instead
            // of ending, so the thread still stops only through the event.
            if (settings_.frames >= 0 && sent >= settings_.frames) continue;
            IMediaSample* sample = nullptr;
            // A failed GetBuffer, as after a decommit, skips the frame, and the next wait sees the
            // stop.
            if (FAILED(pin_.allocator_->GetBuffer(&sample, nullptr, nullptr, 0))) continue;
            BYTE* data = nullptr;
            // A buffer smaller than one frame is released without being filled or sent.
            if (SUCCEEDED(sample->GetPointer(&data)) && sample->GetSize() >= static_cast<long>(bytes)) {
                const std::vector<uint8_t> picture =
                    camera_sim::Picture(settings_, settings_.still ? 0 : frameNumber_);
                camera_sim::RenderFrame(settings_.format, picture.data(), data);
                sample->SetActualDataLength(static_cast<long>(bytes));
                // A refused sample still counts as delivered, and is also counted as a receive
                // failure.
                const HRESULT hr = pin_.input_->Receive(sample);
                ++frameNumber_;
                ++sent;
                UpdateState([&](SimState& s) {
                    ++s.framesDelivered;
                    if (FAILED(hr)) ++s.receiveFailures;
                });
            }
            sample->Release();
        }
    }

    std::atomic<long> refs_{1};
    CRITICAL_SECTION lock_;
    camera_sim::Settings settings_;
    camera_sim::ExtensionUnit unit_;
    SimPin pin_;
    FILTER_STATE state_ = State_Stopped;
    IFilterGraph* graph_ = nullptr;
    IReferenceClock* clock_ = nullptr;
    WCHAR name_[MAX_FILTER_NAME] = {};
    HANDLE stopEvent_ = nullptr;
    HANDLE thread_ = nullptr;
    // Not reset by Run or Stop, so pictures carry on numbering across runs of the same filter.
    uint32_t frameNumber_ = 0;

    friend class SimPin;
};

STDMETHODIMP SimPin::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // IUnknown maps to the IPin side, so both interfaces report the same identity.
    if (iid == IID_IUnknown || iid == IID_IPin) {
        *out = static_cast<IPin*>(this);
    } else if (iid == IID_IKsPropertySet) {
        *out = static_cast<IKsPropertySet*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

// The pin lives inside its filter and counts on it.
STDMETHODIMP_(ULONG) SimPin::AddRef() { return filter_->AddRef(); }
STDMETHODIMP_(ULONG) SimPin::Release() { return filter_->Release(); }

// The filter reference handed out is counted for the caller. The name copy moves 16 bytes,
// terminator included.
STDMETHODIMP SimPin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    info->pFilter = filter_;
    filter_->AddRef();
    info->dir = PINDIR_OUTPUT;
    std::memcpy(info->achName, kPinName, sizeof kPinName);
    return S_OK;
}

// Only the major type and subtype are compared. The format block, and so the frame size, is not
// checked.
STDMETHODIMP SimPin::QueryAccept(const AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    AM_MEDIA_TYPE ours;
    if (FAILED(MakeMediaType(filter_->Format(), &ours))) return E_OUTOFMEMORY;
    const bool same = mt->majortype == ours.majortype && mt->subtype == ours.subtype;
    FreeMediaTypeFields(ours);
    return same ? S_OK : S_FALSE;
}

STDMETHODIMP SimPin::EnumMediaTypes(IEnumMediaTypes** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) MediaTypeEnum(filter_->Format(), 0);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// Connection steps: offer the one media type, take the receiver's memory input and an allocator,
// size the allocator, then record the peer. Any failure after ReceiveConnection disconnects the
// receiver again.
STDMETHODIMP SimPin::Connect(IPin* receiver, const AM_MEDIA_TYPE* wanted) {
    if (!receiver) return E_POINTER;
    if (peer_) return VFW_E_ALREADY_CONNECTED;
    AM_MEDIA_TYPE mt;
    if (FAILED(MakeMediaType(filter_->Format(), &mt))) return E_OUTOFMEMORY;
    // A GUID_NULL major type or subtype in the wanted type matches anything; any other value must
    // equal the camera's own.
    if (wanted && ((wanted->majortype != GUID_NULL && wanted->majortype != mt.majortype) ||
                   (wanted->subtype != GUID_NULL && wanted->subtype != mt.subtype))) {
        FreeMediaTypeFields(mt);
        return VFW_E_NO_ACCEPTABLE_TYPES;
    }
    HRESULT hr = receiver->ReceiveConnection(this, &mt);
    if (FAILED(hr)) {
        FreeMediaTypeFields(mt);
        return VFW_E_NO_ACCEPTABLE_TYPES;
    }
    IMemInputPin* input = nullptr;
    hr = receiver->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
    IMemAllocator* allocator = nullptr;
    // The receiver's allocator is used when it offers one; otherwise a standard memory allocator
    // is created here.
    if (SUCCEEDED(hr) && FAILED(input->GetAllocator(&allocator))) {
        hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                              reinterpret_cast<void**>(&allocator));
    }
    if (SUCCEEDED(hr)) {
        // Asks for two buffers of one frame each, aligned to 1 byte, with no prefix.
        ALLOCATOR_PROPERTIES wantedProps = {2, static_cast<LONG>(mt.lSampleSize), 1, 0}, actual = {};
        hr = allocator->SetProperties(&wantedProps, &actual);
        if (SUCCEEDED(hr)) hr = input->NotifyAllocator(allocator, FALSE);
    }
    if (FAILED(hr)) {
        if (allocator) allocator->Release();
        if (input) input->Release();
        receiver->Disconnect();
        FreeMediaTypeFields(mt);
        return hr;
    }
    // On success the pin keeps the receiver, its input interface and the allocator. type_ takes
    // over mt's format block, so mt is not freed here.
    peer_ = receiver;
    peer_->AddRef();
    input_ = input;
    allocator_ = allocator;
    type_ = mt;
    return S_OK;
}

ExtensionNode::ExtensionNode(SimFilter* filter) : filter_(filter) {
    filter_->AddRef();
    ++gObjects;
}

ExtensionNode::~ExtensionNode() {
    filter_->Release();
    --gObjects;
}

STDMETHODIMP ExtensionNode::KsProperty(PKSPROPERTY property, ULONG propertyLength, LPVOID data,
                                       ULONG dataLength, ULONG* returned) {
    if (!property || !returned) return E_POINTER;
    *returned = 0;
    // The request must be at least a KSP_NODE; a plain KSPROPERTY is too short.
    if (propertyLength < sizeof(KSP_NODE)) return E_INVALIDARG;
    CaptureGuid set;
    std::memcpy(&set, &property->Set, sizeof set);
    if (!SameCaptureGuid(set, kCameraExtensionSet)) return E_PROP_SET_UNSUPPORTED;
    const ULONG flags = property->Flags;
    // Only topology requests, those addressed to a node, are accepted.
    if (!(flags & KSPROPERTY_TYPE_TOPOLOGY)) return E_INVALIDARG;
    // A set-support query succeeds only for property id 0.
    if (flags & KSPROPERTY_TYPE_SETSUPPORT) return property->Id == 0 ? S_OK : E_PROP_ID_UNSUPPORTED;
    auto* bytes = static_cast<uint8_t*>(data);
    // When both GET and SET are flagged, the request is treated as a GET.
    if (flags & KSPROPERTY_TYPE_GET) {
        uint32_t n = 0;
        // A selector the unit does not know, or a buffer it cannot use, becomes an ERROR_NOT_FOUND
        // HRESULT.
        if (!filter_->UnitGet(property->Id, bytes, dataLength, &n))
            return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        *returned = n;
        return S_OK;
    }
    if (flags & KSPROPERTY_TYPE_SET) {
        if (!filter_->UnitSet(property->Id, bytes, dataLength)) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        return S_OK;
    }
    return E_INVALIDARG;
}

// A single global instance that is never deleted, so it keeps no reference count; object lifetime
// is tracked through gObjects and gLocks instead.
class ClassFactory final : public IClassFactory {
  public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        // The filter's references follow the same pattern as CreateNodeInstance: a refused
        // interface deletes the new filter.
        auto* f = new (std::nothrow) SimFilter;
        if (!f) return E_OUTOFMEMORY;
        const HRESULT hr = f->QueryInterface(iid, out);
        f->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        // Each lock call adds one and each unlock call subtracts one; DllCanUnloadNow refuses
        // unloading while the count is above zero.
        gLocks += lock ? 1 : -1;
        return S_OK;
    }
};
ClassFactory gFactory;

LONG SetText(HKEY key, const wchar_t* name, const std::wstring& value) {
    // The length is in bytes and includes the terminator: "Both" is (4 + 1) * 2 = 10 bytes.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        // Thread attach and detach calls are turned off, and the shared state is created before
        // any filter can exist.
        gModule = instance;
        DisableThreadLibraryCalls(instance);
        gState = new SimState;
        InitializeCriticalSection(&gState->lock);
    }
    return TRUE;
}

// The state as "key=value" lines into text (size bytes with the final 0).
// Returns the length of the whole text, which is cut short when size is
// smaller than that plus one.
extern "C" int WINAPI CameraSimState(char* text, int size) {
    // The lock gives one consistent snapshot, even while a streaming thread keeps counting.
    EnterCriticalSection(&gState->lock);
    const int length = FormatState(text, size);
    LeaveCriticalSection(&gState->lock);
    return length;
}

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Only the simulated camera's class is served; the factory decides which interfaces it hands
    // out.
    if (clsid != kClsidCameraSim) return CLASS_E_CLASSNOTAVAILABLE;
    return gFactory.QueryInterface(iid, out);
}

extern "C" HRESULT WINAPI DllCanUnloadNow() { return gObjects == 0 && gLocks == 0 ? S_OK : S_FALSE; }

// Registers the class and one camera, "usb#vid_1b55&pid_0912#sim0", in the
// video input category of the system device enumerator.
extern "C" HRESULT WINAPI DllRegisterServer() {
    // The server key's default value is this module's path, with threading model Both. The
    // camera's instance key then names the class and its display name.
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(gModule, path, MAX_PATH);
    HKEY key = nullptr;
    const std::wstring server = std::wstring(L"CLSID\\") + kClsidText + L"\\InprocServer32";
    // RegCreateKeyExW returns zero on success, so any nonzero code means the key could not be
    // created.
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, server.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr))
        return SELFREG_E_CLASS;
    SetText(key, nullptr, path);
    SetText(key, L"ThreadingModel", L"Both");
    RegCloseKey(key);
    const std::wstring instance = std::wstring(kVideoInputInstances) + L"\\" + kDefaultInstance;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, instance.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr))
        return SELFREG_E_CLASS;
    SetText(key, L"CLSID", kClsidText);
    SetText(key, L"FriendlyName", kFriendlyName);
    RegCloseKey(key);
    return S_OK;
}

extern "C" HRESULT WINAPI DllUnregisterServer() {
    // Both trees are deleted and any error is ignored, so unregistering twice still returns S_OK.
    RegDeleteTreeW(HKEY_CLASSES_ROOT,
                   (std::wstring(kVideoInputInstances) + L"\\" + kDefaultInstance).c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + kClsidText).c_str());
    return S_OK;
}
