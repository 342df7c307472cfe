// Camera sensor path: discovery, the capture graph, frame reads and the
// extension unit, over COM, DirectShow and Kernel Streaming.
#include "camera_win.h"

#include <ksmedia.h>

#include <cstring>
#include <new>

#include "camera_extension.h"
#include "camera_name.h"
#include "camera_register.h"
#include "capture_alloc.h"
#include "sample_grabber.h"

namespace {

constexpr wchar_t kCaptureFilterName[] = L"Video Capture";
constexpr wchar_t kGrabberFilterName[] = L"SampleGrab";
constexpr DWORD kExtensionUnitSettleMs = 200;

// Open codes.
constexpr int kOpenNoDevice = -19;
constexpr int kOpenNoFilter = -3;
constexpr int kOpenNoExtensionUnit = -4;
constexpr int kOpenNoGraph = -5;
constexpr int kOpenNoMediaControl = -6;
constexpr int kOpenNoGrabber = -7;
constexpr int kOpenNoGrabberInterface = -8;
constexpr int kOpenMediaTypeRefused = -9;
constexpr int kOpenNoGraphBuilder = -10;
constexpr int kOpenNoBuffering = -11;
constexpr int kOpenNoCallback = -12;
// The handle record cannot be allocated; like a USB open, the channel reports -9.
constexpr int kOpenNoMemory = -2;

HRESULT CreateWithCoCreateInstance(REFCLSID clsid, REFIID iid, void** object) {
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object);
}

CameraObjectFactory gFactory = &CreateWithCoCreateInstance;

// Whether this thread holds a COM initialisation made by discovery, which
// ReleaseCameraList undoes on the same thread. A thread whose COM the host
// had set up in another model (RPC_E_CHANGED_MODE) holds none.
thread_local bool tThreadHoldsCom = false;

// One owned interface reference, released when it goes out of scope.
template <typename T>
class ComRef {
  public:
    ComRef() = default;
    ~ComRef() { Reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    T** Out() {
        Reset();
        return &p_;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T* Detach() {
        T* p = p_;
        p_ = nullptr;
        return p;
    }
    void Reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }

  private:
    T* p_ = nullptr;
};

template <typename T>
void ReleaseAndClear(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

void ReleaseMonikers() {
    for (auto& entry : CameraList) {
        ReleaseAndClear(entry.moniker);
        entry.vendorId = 0;
        entry.productId = 0;
    }
}

// Device paths are ASCII; anything else cannot take part in the match.
void ToNarrow(const wchar_t* text, char* out, size_t capacity) {
    size_t i = 0;
    for (; text[i] && i + 1 < capacity; ++i) out[i] = text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    out[i] = '\0';
}

HRESULT ExtensionRequest(ExtensionUnitControl* unit, uint32_t selector, ULONG flags, void* data, ULONG length,
                         ULONG* returned) {
    if (!unit) return E_POINTER;
    if (!unit->control) return E_HANDLE;
    KSP_NODE request = {};  // 32 bytes: set, id, flags, node id, reserved
    std::memcpy(&request.Property.Set, &unit->propertySet, sizeof(GUID));
    request.Property.Id = selector;
    request.Property.Flags = flags;
    request.NodeId = unit->nodeId;
    return unit->control->KsProperty(&request.Property, sizeof request, data, length, returned);
}

bool PortSet(void* context, uint32_t selector, const uint8_t* data, uint32_t length) {
    uint8_t copy[8];
    if (length > sizeof copy) return false;
    std::memcpy(copy, data, length);
    return SUCCEEDED(
        SetExtensionProperty(static_cast<ExtensionUnitControl*>(context), selector, copy, length));
}

bool PortGet(void* context, uint32_t selector, uint8_t* data, uint32_t length) {
    return SUCCEEDED(
        GetExtensionProperty(static_cast<ExtensionUnitControl*>(context), selector, data, length));
}

// Everything an open has made so far; what is not handed to the handle is
// released when the open ends.
struct CameraParts {
    ComRef<IBaseFilter> captureFilter;
    ExtensionUnitControl unit = {};
    ComRef<IGraphBuilder> graph;
    ComRef<IMediaControl> mediaControl;
    ComRef<IBaseFilter> grabberFilter;
    ComRef<ISampleGrabber> grabber;
    ComRef<ICaptureGraphBuilder2> graphBuilder;
    CSampleGrabberCB* callback = nullptr;

    ~CameraParts() {
        if (callback && grabber) grabber->SetCallback(nullptr, 1);
        delete callback;
        ReleaseAndClear(unit.control);
    }
};

}  // namespace

std::atomic<long> CSampleGrabberCB::alive_{0};

CSampleGrabberCB::CSampleGrabberCB() : slot_() {
    InitCameraFrameSlot(&slot_);
    ++alive_;
}

CSampleGrabberCB::~CSampleGrabberCB() {
    FreeCameraFrameSlot(&slot_);
    --alive_;
}

STDMETHODIMP CSampleGrabberCB::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == IID_ISampleGrabberCB || iid == IID_IUnknown) {
        *out = static_cast<ISampleGrabberCB*>(this);
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP CSampleGrabberCB::BufferCB(double, BYTE* buffer, long length) {
    return DeliverCameraFrame(&slot_, buffer, length) == 0 ? S_OK : E_POINTER;
}

int CSampleGrabberCB::TakeFrame(uint8_t* frame) {
    return WaitCameraFrame(&slot_, frame, SystemCameraClock());
}

CameraObjectFactory SetCameraObjectFactory(CameraObjectFactory factory) {
    CameraObjectFactory previous = gFactory;
    gFactory = factory ? factory : &CreateWithCoCreateInstance;
    return previous;
}

int EnumerateCameras() {
    DeviceCount = 0;
    ReleaseMonikers();
    if (!tThreadHoldsCom) {
        const HRESULT init = CoInitialize(nullptr);
        tThreadHoldsCom = init == S_OK || init == S_FALSE;
    }

    ComRef<ICreateDevEnum> devices;
    if (FAILED(gFactory(CLSID_SystemDeviceEnum, IID_ICreateDevEnum, devices.OutVoid()))) return 0;
    ComRef<IEnumMoniker> monikers;
    // S_FALSE is the empty category.
    if (devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Out(), 0) != S_OK) return 0;

    ComRef<IMalloc> malloc;
    CoGetMalloc(1, malloc.Out());
    int listed = 0;
    monikers->Reset();
    for (;;) {
        ComRef<IMoniker> moniker;
        if (monikers->Next(1, moniker.Out(), nullptr) != S_OK) break;
        LPOLESTR name = nullptr;
        if (FAILED(moniker->GetDisplayName(nullptr, nullptr, &name)) || !name) continue;
        char narrow[512];
        ToNarrow(name, narrow, sizeof narrow);
        if (malloc) {
            malloc->Free(name);
        } else {
            CoTaskMemFree(name);
        }
        CameraIds ids = {};
        if (!AcceptCamera(narrow, listed, &ids)) continue;
        CameraList[listed].moniker = moniker.Detach();
        CameraList[listed].vendorId = ids.vendorId;
        CameraList[listed].productId = ids.productId;
        ++listed;
        DeviceCount = static_cast<uint8_t>(listed);
    }
    return listed;
}

int ReleaseCameraList() {
    ReleaseMonikers();
    DeviceCount = 0;
    if (tThreadHoldsCom) {
        tThreadHoldsCom = false;
        CoUninitialize();
    }
    return 0;
}

uint16_t CameraProductId(int index) {
    return index >= 0 && index < kMaxDevices ? CameraList[index].productId : 0;
}

HRESULT GetExtensionProperty(ExtensionUnitControl* unit, uint32_t selector, void* data, ULONG length) {
    ULONG returned = 0;
    const HRESULT hr = ExtensionRequest(unit, selector, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY, data,
                                        length, &returned);
    if (SUCCEEDED(hr) && returned != length) return E_FAIL;
    return hr;
}

HRESULT SetExtensionProperty(ExtensionUnitControl* unit, uint32_t selector, void* data, ULONG length) {
    ULONG returned = 0;
    return ExtensionRequest(unit, selector, KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY, data, length,
                            &returned);
}

HRESULT FindExtensionNode(IKsTopologyInfo* topology, const CaptureGuid& propertySet, DWORD* nodeId) {
    DWORD nodes = 0;
    HRESULT hr = topology->get_NumNodes(&nodes);
    if (FAILED(hr)) return hr;
    if (nodes == 0) return E_FAIL;
    for (DWORD node = 0; node < nodes; ++node) {
        GUID type = {};
        if (FAILED(topology->get_NodeType(node, &type)) || type != KSNODETYPE_DEV_SPECIFIC) continue;
        ExtensionUnitControl probe = {propertySet, node, nullptr};
        if (FAILED(
                topology->CreateNodeInstance(node, IID_IKsControl, reinterpret_cast<void**>(&probe.control))))
            continue;
        ULONG returned = 0;
        hr = ExtensionRequest(&probe, 0, KSPROPERTY_TYPE_SETSUPPORT | KSPROPERTY_TYPE_TOPOLOGY, nullptr, 0,
                              &returned);
        probe.control->Release();
        if (SUCCEEDED(hr)) {
            *nodeId = node;
            return S_OK;
        }
    }
    return E_FAIL;
}

HRESULT OpenExtensionUnit(IBaseFilter* filter, const CaptureGuid& propertySet, ExtensionUnitControl* unit) {
    ComRef<IKsTopologyInfo> topology;
    HRESULT hr = filter->QueryInterface(kIID_IKsTopologyInfo, topology.OutVoid());
    if (FAILED(hr)) return hr;
    DWORD node = 0;
    hr = FindExtensionNode(topology.Get(), propertySet, &node);
    if (FAILED(hr)) return hr;
    IKsControl* control = nullptr;
    hr = topology->CreateNodeInstance(node, IID_IKsControl, reinterpret_cast<void**>(&control));
    if (FAILED(hr)) return hr;
    unit->propertySet = propertySet;
    unit->nodeId = node;
    unit->control = control;
    Sleep(kExtensionUnitSettleMs);
    return hr;
}

int SetCameraActive(SensorHandle* handle, bool on) {
    if (DeviceKind.load() == UsbSensor) return 0;
    if (!handle) return -1;
    uint8_t value = on ? 1 : 0;
    return SUCCEEDED(SetExtensionProperty(&handle->extensionUnit, kSelectorCameraActive, &value, 1)) ? 0 : -2;
}

int OpenCamera(int index, SensorHandle** handle) {
    if (index < 0 || index >= DeviceCount.load() || !CameraList[index].moniker) return kOpenNoDevice;
    CameraParts parts;
    if (FAILED(CameraList[index].moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                                       parts.captureFilter.OutVoid())))
        return kOpenNoFilter;
    if (FAILED(OpenExtensionUnit(parts.captureFilter.Get(), kCameraExtensionSet, &parts.unit)))
        return kOpenNoExtensionUnit;

    uint8_t mode = 0;
    if (FAILED(GetExtensionProperty(&parts.unit, kSelectorVideoMode, &mode, 1)) || (mode != 1 && mode != 2))
        mode = 1;

    if (FAILED(gFactory(CLSID_FilterGraph, IID_IGraphBuilder, parts.graph.OutVoid()))) return kOpenNoGraph;
    if (FAILED(parts.graph->QueryInterface(IID_IMediaControl, parts.mediaControl.OutVoid())))
        return kOpenNoMediaControl;
    parts.graph->AddFilter(parts.captureFilter.Get(), kCaptureFilterName);

    if (FAILED(gFactory(kCLSID_SampleGrabber, IID_IBaseFilter, parts.grabberFilter.OutVoid())))
        return kOpenNoGrabber;
    if (FAILED(parts.grabberFilter->QueryInterface(IID_ISampleGrabber, parts.grabber.OutVoid())))
        return kOpenNoGrabberInterface;
    parts.graph->AddFilter(parts.grabberFilter.Get(), kGrabberFilterName);

    if (mode == 1) {
        AM_MEDIA_TYPE type = {};
        type.majortype = MEDIATYPE_Video;
        type.subtype = MEDIASUBTYPE_RGB24;
        if (FAILED(parts.grabber->SetMediaType(&type))) return kOpenMediaTypeRefused;
    }

    if (FAILED(gFactory(CLSID_CaptureGraphBuilder2, IID_ICaptureGraphBuilder2, parts.graphBuilder.OutVoid())))
        return kOpenNoGraphBuilder;
    parts.graphBuilder->SetFiltergraph(parts.graph.Get());
    // A stream that does not connect still opens; its frame reads time out.
    parts.graphBuilder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, parts.captureFilter.Get(),
                                     nullptr, parts.grabberFilter.Get());

    parts.grabber->SetOneShot(FALSE);
    if (FAILED(parts.grabber->SetBufferSamples(TRUE))) return kOpenNoBuffering;

    parts.callback = new (std::nothrow) CSampleGrabberCB;
    if (!parts.callback || !parts.callback->Usable()) return kOpenNoCallback;
    if (FAILED(parts.grabber->SetCallback(parts.callback, 1))) return kOpenNoCallback;

    auto* camera = static_cast<SensorHandle*>(CaptureAlloc(sizeof(SensorHandle)));
    if (!camera) return kOpenNoMemory;
    std::memset(camera, 0, sizeof *camera);
    camera->deviceIndex = static_cast<uint8_t>(index);
    camera->graph = parts.graph.Detach();
    camera->mediaControl = parts.mediaControl.Detach();
    camera->graphBuilder = parts.graphBuilder.Detach();
    camera->captureFilter = parts.captureFilter.Detach();
    camera->grabberFilter = parts.grabberFilter.Detach();
    camera->grabber = parts.grabber.Detach();
    camera->grabberCallback = parts.callback;
    parts.callback = nullptr;
    camera->extensionUnit = parts.unit;
    parts.unit.control = nullptr;
    *handle = camera;
    SetCameraActive(camera, true);
    return 0;
}

int StartCameraGraph(SensorHandle* handle) {
    if (!handle || !handle->mediaControl) return -1;
    return SUCCEEDED(handle->mediaControl->Run()) ? 0 : -1;
}

int CloseCamera(SensorHandle* handle) {
    if (!handle) return -1;
    const bool stopped = !handle->mediaControl || SUCCEEDED(handle->mediaControl->Stop());
    // A graph that did not stop may still be delivering: the grabber is told
    // to stop calling, and the object stays alive for a call already inside.
    if (!stopped && handle->grabber) handle->grabber->SetCallback(nullptr, 1);
    ReleaseAndClear(handle->grabber);
    ReleaseAndClear(handle->graphBuilder);
    ReleaseAndClear(handle->grabberFilter);
    ReleaseAndClear(handle->captureFilter);
    ReleaseAndClear(handle->mediaControl);
    ReleaseAndClear(handle->graph);

    uint8_t state[2] = {};
    if (SUCCEEDED(GetExtensionProperty(&handle->extensionUnit, kSelectorCameraState, state, 2))) {
        uint8_t off = 0;
        SetExtensionProperty(&handle->extensionUnit, kSelectorCameraActive, &off, 1);
    }
    ReleaseAndClear(handle->extensionUnit.control);
    if (stopped) delete handle->grabberCallback;
    handle->grabberCallback = nullptr;
    CaptureFree(handle);
    return 0;
}

int ReadCameraFrame(SensorHandle* handle, uint8_t* frame) {
    if (!handle) return -2;
    if (!frame) return -3;
    if (!handle->grabberCallback) return -1;
    return handle->grabberCallback->TakeFrame(frame);
}

int ReadCameraRegister(SensorHandle* handle, uint8_t address, uint8_t* value) {
    if (!handle) return -1;
    const CameraRegisterPort port = {&PortSet, &PortGet, &handle->extensionUnit};
    return PollCameraRegister(port, address, value, SystemCameraClock());
}
