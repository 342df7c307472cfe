// Probe of the camera path under the platform at hand: registers the
// simulated camera beside this program and reports, step by step, whether
// discovery, moniker binding, the extension node, the capture graph and
// frame delivery work. Usage: camera_probe [rgb24|yuy2|grey] [mode1|mode2]
#include <windows.h>
#include <dshow.h>
#include <ks.h>
#include <ksmedia.h>
#include <ksproxy.h>
#include <qedit.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "camera_extension.h"
#include "ks_topology_info.h"
#include "sample_grabber.h"

namespace {

// Written by the grabber's callback thread and read by main, so both counters are atomic.
std::atomic<long> gFrames{0};
std::atomic<long> gLastLength{0};

// A single static instance that is never deleted, so AddRef and Release return constants instead
// of keeping a count.
class Callback final : public ISampleGrabberCB {
  public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_ISampleGrabberCB) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SampleCB(double, IMediaSample*) override { return S_OK; }
    // Called once for each frame the grabber passes on; it records how many frames arrived and the
    // byte length of the latest one.
    STDMETHODIMP BufferCB(double, BYTE*, long length) override {
        ++gFrames;
        gLastLength = length;
        return S_OK;
    }
};

// The step name is padded to 44 columns so that the results line up in one column.
void Step(const char* what, HRESULT hr) {
    std::printf("%-44s hr=0x%08lX %s\n", what, hr, SUCCEEDED(hr) ? "ok" : "FAILED");
}

// Keeps the trailing separator so that file names can be appended directly; a path with no
// separator gives npos + 1 = 0, which is an empty folder.
std::wstring Folder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path);
    return p.substr(0, p.find_last_of(L"\\/") + 1);
}

}  // namespace

int main(int argc, char** argv) {
    // With no arguments the probe asks for rgb24 frames in mode1; any second argument other than
    // "mode2" also means mode1.
    const std::string format = argc > 1 ? argv[1] : "rgb24";
    const bool mode1 = !(argc > 2 && std::strcmp(argv[2], "mode2") == 0);
    const std::wstring folder = Folder();
    // The settings are written before the DLL is loaded, because each simulated filter reads them
    // when it is created. The 20 ms interval means about 50 frames a second.
    if (FILE* f = _wfopen((folder + L"camera_sim.ini").c_str(), L"wb")) {
        std::fprintf(f, "format=%s\nframe_interval_ms=20\n", format.c_str());
        std::fclose(f);
    }
    // Exit code 2 separates a missing DLL from the failed steps, which return 1.
    HMODULE sim = LoadLibraryW((folder + L"camera_sim.dll").c_str());
    if (!sim) {
        std::printf("camera_sim.dll not found beside the probe\n");
        return 2;
    }
    // A missing export is reported as E_FAIL, and the probe carries on in case an earlier
    // registration is still in place.
    auto reg = reinterpret_cast<HRESULT(WINAPI*)()>(
        reinterpret_cast<void*>(GetProcAddress(sim, "DllRegisterServer")));
    Step("DllRegisterServer", reg ? reg() : E_FAIL);

    Step("CoInitialize", CoInitialize(nullptr));
    ICreateDevEnum* devEnum = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                  reinterpret_cast<void**>(&devEnum));
    Step("create system device enumerator", hr);
    if (FAILED(hr)) return 1;
    IEnumMoniker* monikers = nullptr;
    hr = devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0);
    Step("enumerate video input category", hr);
    // Compared with S_OK rather than tested with FAILED, because an empty category returns S_FALSE
    // and leaves the enumerator null.
    if (hr != S_OK) return 1;
    IMoniker* found = nullptr;
    IMoniker* m = nullptr;
    // Every device is printed, but only the first whose display name contains "vid_1b55" is kept.
    // The extra AddRef keeps it alive past the loop's Release.
    while (monikers->Next(1, &m, nullptr) == S_OK) {
        LPOLESTR name = nullptr;
        if (SUCCEEDED(m->GetDisplayName(nullptr, nullptr, &name))) {
            std::printf("  device: %ls\n", name);
            if (!found && wcsstr(name, L"vid_1b55")) {
                found = m;
                m->AddRef();
            }
            CoTaskMemFree(name);
        }
        m->Release();
    }
    monikers->Release();
    if (!found) {
        std::printf("simulated camera not listed\n");
        return 1;
    }
    IBaseFilter* camera = nullptr;
    hr = found->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&camera));
    Step("bind moniker to capture filter", hr);
    if (FAILED(hr)) return 1;
    CLSID clsid = {};
    camera->GetClassID(&clsid);
    wchar_t clsidText[64] = {};
    StringFromGUID2(clsid, clsidText, 64);
    std::printf("  bound filter class: %ls\n", clsidText);

    IKsTopologyInfo* topology = nullptr;
    // This fails when the simulated camera's settings turn its topology off. The probe then skips
    // the node checks and still builds the graph.
    hr = camera->QueryInterface(kIID_IKsTopologyInfo, reinterpret_cast<void**>(&topology));
    Step("query topology interface", hr);
    if (SUCCEEDED(hr)) {
        DWORD nodes = 0;
        topology->get_NumNodes(&nodes);
        IKsControl* control = nullptr;
        hr = topology->CreateNodeInstance(0, IID_IKsControl, reinterpret_cast<void**>(&control));
        Step("create node 0 IKsControl", hr);
        if (SUCCEEDED(hr)) {
            // Zero-initialised, so the request addresses node 0 with no reserved bits set.
            KSP_NODE p = {};
            std::memcpy(&p.Property.Set, &kCameraExtensionSet, sizeof(GUID));
            p.Property.Id = kSelectorVideoMode;
            p.Property.Flags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY;
            BYTE mode = 0;
            ULONG got = 0;
            // A single byte is asked for; the line after prints the value read and the byte count
            // reported.
            hr = control->KsProperty(&p.Property, sizeof p, &mode, 1, &got);
            Step("get selector 9 (video mode)", hr);
            std::printf("  nodes %lu, mode %u, bytes %lu\n", nodes, mode, got);
            control->Release();
        }
        topology->Release();
    }

    IGraphBuilder* graph = nullptr;
    hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                          reinterpret_cast<void**>(&graph));
    Step("create filter graph", hr);
    if (FAILED(hr)) return 1;
    IMediaControl* control = nullptr;
    Step("graph media control", graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)));
    Step("add capture filter", graph->AddFilter(camera, L"Video Capture"));
    IBaseFilter* grabberFilter = nullptr;
    hr = CoCreateInstance(kCLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(&grabberFilter));
    Step("create sample grabber", hr);
    if (FAILED(hr)) return 1;
    ISampleGrabber* grabber = nullptr;
    Step("sample grabber interface",
         grabberFilter->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&grabber)));
    Step("add sample grabber", graph->AddFilter(grabberFilter, L"SampleGrab"));
    // In mode1 the grabber accepts only RGB24, so a camera in another format needs a converter
    // between the two. In mode2 the grabber accepts whatever the camera offers.
    if (mode1) {
        AM_MEDIA_TYPE mt = {};
        mt.majortype = MEDIATYPE_Video;
        mt.subtype = MEDIASUBTYPE_RGB24;
        Step("grabber media type RGB24", grabber->SetMediaType(&mt));
    }
    ICaptureGraphBuilder2* builder = nullptr;
    hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                          IID_ICaptureGraphBuilder2, reinterpret_cast<void**>(&builder));
    Step("create capture graph builder", hr);
    Step("builder SetFiltergraph", builder->SetFiltergraph(graph));
    // No renderer is given, so the stream ends at the grabber; only the frame count shows that
    // frames are delivered.
    Step("RenderStream capture -> grabber",
         builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera, nullptr, grabberFilter));
    // Lists every filter in the graph, including any converter the builder inserted, by name and
    // class.
    IEnumFilters* filters = nullptr;
    if (SUCCEEDED(graph->EnumFilters(&filters))) {
        IBaseFilter* f = nullptr;
        while (filters->Next(1, &f, nullptr) == S_OK) {
            FILTER_INFO info = {};
            f->QueryFilterInfo(&info);
            CLSID id = {};
            f->GetClassID(&id);
            wchar_t idText[64] = {};
            StringFromGUID2(id, idText, 64);
            std::printf("  filter in graph: %ls %ls\n", info.achName, idText);
            // QueryFilterInfo hands back a counted graph reference, which is released here.
            if (info.pGraph) info.pGraph->Release();
            f->Release();
        }
        filters->Release();
    }
    Step("SetOneShot(FALSE)", grabber->SetOneShot(FALSE));
    Step("SetBufferSamples(TRUE)", grabber->SetBufferSamples(TRUE));
    static Callback callback;
    // Mode 1 selects BufferCB, which receives a copy of each frame's bytes rather than the sample
    // itself.
    Step("SetCallback(BufferCB)", grabber->SetCallback(&callback, 1));
    Step("Run", control->Run());
    // At the 20 ms interval, at most about 25 frames can arrive in this half second.
    Sleep(500);
    std::printf("  frames after 500 ms: %ld, last length %ld\n", gFrames.load(), gLastLength.load());
    Step("Stop", control->Stop());
    const long afterStop = gFrames.load();
    // The count taken after Stop must not grow during this pause; any increase means the streaming
    // thread outlived Stop.
    Sleep(100);
    std::printf("  frames after Stop: %ld more\n", gFrames.load() - afterStop);

    builder->Release();
    grabber->Release();
    grabberFilter->Release();
    control->Release();
    graph->Release();
    camera->Release();
    found->Release();
    devEnum->Release();
    CoUninitialize();
    // Succeeds only if at least one frame reached the callback; the step results are for reading
    // only.
    return gFrames.load() > 0 ? 0 : 1;
}
