#pragma once
// Camera sensor path over COM, DirectShow and Kernel Streaming: discovery
// through the system device enumerator, a capture graph per opened camera
// whose sample grabber hands frames to CSampleGrabberCB, and the vendor
// extension unit reached through the capture filter's topology node.
#include <windows.h>
#include <dshow.h>
#include <ks.h>
#include <ksproxy.h>
#include <qedit.h>

#include <atomic>
#include <cstdint>

#include "camera.h"
#include "camera_frame.h"
#include "capture_state.h"
#include "ks_topology_info.h"

// 0 (also, doing nothing, for USB sensors), -1 without a handle, -2 when the
// camera refuses the request.
int SetCameraActive(SensorHandle* handle, bool on);

HRESULT OpenExtensionUnit(IBaseFilter* filter, const CaptureGuid& propertySet, ExtensionUnitControl* unit);
HRESULT FindExtensionNode(IKsTopologyInfo* topology, const CaptureGuid& propertySet, DWORD* nodeId);
// E_POINTER without a unit, E_HANDLE without its IKsControl; the get fails
// with E_FAIL unless exactly `length` bytes came back.
HRESULT GetExtensionProperty(ExtensionUnitControl* unit, uint32_t selector, void* data, ULONG length);
HRESULT SetExtensionProperty(ExtensionUnitControl* unit, uint32_t selector, void* data, ULONG length);

// The sample grabber's buffer callback. Its lifetime is the handle's, so
// AddRef and Release do not count; a graph whose stop failed may still call
// it, so such an object is retired instead of destroyed (see CloseCamera).
class CSampleGrabberCB final : public ISampleGrabberCB {
  public:
    CSampleGrabberCB();
    ~CSampleGrabberCB();
    CSampleGrabberCB(const CSampleGrabberCB&) = delete;
    CSampleGrabberCB& operator=(const CSampleGrabberCB&) = delete;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SampleCB(double, IMediaSample*) override { return 0; }
    STDMETHODIMP BufferCB(double sampleTime, BYTE* buffer, long length) override;

    bool Usable() const { return slot_.lockReady; }
    int TakeFrame(uint8_t* frame);

    // Objects alive now: for tests of the close.
    static long Alive() { return alive_; }

  private:
    CameraFrameSlot slot_;
    static std::atomic<long> alive_;
};

// Creates the framework objects (device enumerator, graph, grabber, graph
// builder). CoCreateInstance unless a test installs another; returns the
// one it replaces. Null restores CoCreateInstance.
using CameraObjectFactory = HRESULT (*)(REFCLSID clsid, REFIID iid, void** object);
CameraObjectFactory SetCameraObjectFactory(CameraObjectFactory factory);
