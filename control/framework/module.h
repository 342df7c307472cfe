// The in-process server module: its start and end, the count of live objects
// and locks behind DllCanUnloadNow, and the class factories it serves.
#ifndef KESTROVA_CONTROL_FRAMEWORK_MODULE_H
#define KESTROVA_CONTROL_FRAMEWORK_MODULE_H

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <new>

namespace kv::com {

// The one module object of the library. The derived class is constructed as
// a module-wide object; its InitInstance runs when the library is loaded.
class ComModule {
  public:
    ComModule();
    virtual ~ComModule();
    ComModule(const ComModule&) = delete;
    ComModule& operator=(const ComModule&) = delete;

    virtual bool InitInstance() { return true; }
    virtual void ExitInstance() {}

    static ComModule* Instance();
    HINSTANCE Handle() const { return instance_; }
    // The module whose code this thread is running on behalf of a caller; null
    // outside every call into the module (see ModuleStateGuard).
    static ComModule* Current();

    // Live objects and server locks; the library may unload when both are 0.
    static void ObjectCreated();
    static void ObjectDestroyed();
    static void Lock(bool lock);
    static bool CanUnload();

    // Called by DllMain.
    bool Start(HINSTANCE instance);
    void Stop();

  private:
    HINSTANCE instance_ = nullptr;
    static std::atomic<long> objects_;
    static std::atomic<long> locks_;
};

// Enters this library's module state for one call from outside (a dispatch
// member, registration, script safety) and gives the caller's state back when
// the call returns, however it returns.
class ModuleStateGuard {
  public:
    ModuleStateGuard();
    ~ModuleStateGuard();
    ModuleStateGuard(const ModuleStateGuard&) = delete;
    ModuleStateGuard& operator=(const ModuleStateGuard&) = delete;

  private:
    ComModule* const previous_;
};

// A class factory of the module. Factories are module-wide objects that link
// themselves into the module's list in construction order.
class ClassFactory : public IClassFactory {
  public:
    using Creator = HRESULT (*)(REFIID iid, void** out);
    ClassFactory(const CLSID& clsid, Creator create, const wchar_t* progId);
    virtual ~ClassFactory() = default;
    ClassFactory(const ClassFactory&) = delete;
    ClassFactory& operator=(const ClassFactory&) = delete;

    // Writes (register true) or removes (false) the class's registry content.
    virtual bool UpdateRegistry(bool reg) = 0;

    const CLSID& Clsid() const { return clsid_; }
    const wchar_t* ProgId() const { return progId_; }

    // Walks all factories in order; stops at the first one that fails.
    static bool UpdateRegistryAll(bool reg);
    static HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out);
    // Whether a caller still holds a reference to any factory: a class object
    // handed out keeps the library loaded until it is released.
    static bool AnyHeld();

    // IUnknown: the factories live as long as the module, which holds one
    // reference of its own; only the count of the others matters.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // IClassFactory
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    STDMETHODIMP LockServer(BOOL lock) override;

  private:
    const CLSID clsid_;
    const Creator create_;
    const wchar_t* const progId_;
    ClassFactory* next_ = nullptr;
    std::atomic<long> refs_{1};
    static ClassFactory* first_;
};

// Base of every COM object the module creates: counts it as live.
class ModuleObject {
  public:
    ModuleObject() { ComModule::ObjectCreated(); }
    virtual ~ModuleObject() { ComModule::ObjectDestroyed(); }
    ModuleObject(const ModuleObject&) = delete;
    ModuleObject& operator=(const ModuleObject&) = delete;
};

// Creates T, hands out the asked interface and drops the creation reference.
template <class T>
HRESULT CreateObject(REFIID iid, void** out) {
    T* object = new (std::nothrow) T();
    if (!object) return E_OUTOFMEMORY;
    HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
}

}  // namespace kv::com

#endif
