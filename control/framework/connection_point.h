// The outgoing event interface of a control: one connection point whose
// sinks receive events as IDispatch::Invoke calls.
#ifndef KESTROVA_CONTROL_FRAMEWORK_CONNECTION_POINT_H
#define KESTROVA_CONTROL_FRAMEWORK_CONNECTION_POINT_H

#include <windows.h>
#include <ocidl.h>

#include <vector>

namespace kv::com {

class EventConnectionPoint : public IConnectionPoint {
  public:
    // owner: the object's controlling IUnknown and its connection point container.
    EventConnectionPoint(IUnknown* owner, IConnectionPointContainer* container, const IID& eventsIid);
    ~EventConnectionPoint();
    EventConnectionPoint(const EventConnectionPoint&) = delete;
    EventConnectionPoint& operator=(const EventConnectionPoint&) = delete;

    // Calls Invoke(id) with no arguments on every sink connected now.
    void Fire(DISPID id);
    void DisconnectAll();

    // IUnknown: lives inside its owner.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // IConnectionPoint
    STDMETHODIMP GetConnectionInterface(IID* iid) override;
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** out) override;
    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
    STDMETHODIMP Unadvise(DWORD cookie) override;
    STDMETHODIMP EnumConnections(IEnumConnections** out) override;

    // An IEnumConnectionPoints over this one point, for the container.
    HRESULT NewEnumerator(IEnumConnectionPoints** out);

  private:
    struct Sink {
        DWORD cookie;
        IDispatch* dispatch;
    };
    IUnknown* const owner_;
    IConnectionPointContainer* const container_;
    const IID iid_;
    std::vector<Sink> sinks_;
    DWORD nextCookie_ = 1;
};

}  // namespace kv::com

#endif
