/*
 * Keeps the library's single module pointer, the per-thread current module, and the process-wide
 * counts of live objects and server locks behind DllCanUnloadNow. The derived module's constructor
 * records itself in g_module, so DllMain at process attach can find it and run InitInstance
 * through Start; a failed start refuses the load. Each class factory links itself into a singly
 * linked list at construction. DllGetClassObject searches that list by CLSID, and DllCanUnloadNow
 * scans it for references held outside the module.
 */
#include "framework/module.h"

#include <new>

namespace kv::com {

namespace {
ComModule* g_module = nullptr;
// thread_local, so each thread keeps its own current module; guards nest because each one restores
// the value it found.
thread_local ComModule* t_current = nullptr;
}  // namespace

std::atomic<long> ComModule::objects_{0};
std::atomic<long> ComModule::locks_{0};
ClassFactory* ClassFactory::first_ = nullptr;

ComModule::ComModule() { g_module = this; }
ComModule::~ComModule() {
    // A destroyed module clears the pointer only while it is still the registered one.
    if (g_module == this) g_module = nullptr;
}

ComModule* ComModule::Instance() { return g_module; }
ComModule* ComModule::Current() { return t_current; }

// Saves whatever the thread had, which may be null or an outer guard's module, so nested guards
// unwind in order.
ModuleStateGuard::ModuleStateGuard() : previous_(t_current) { t_current = g_module; }
ModuleStateGuard::~ModuleStateGuard() { t_current = previous_; }

void ComModule::ObjectCreated() { ++objects_; }
void ComModule::ObjectDestroyed() { --objects_; }
void ComModule::Lock(bool lock) {
    if (lock)
        ++locks_;
    else
        --locks_;
}
// Unloading is allowed only when no ModuleObject is alive and every LockServer(TRUE) has been
// matched by LockServer(FALSE).
bool ComModule::CanUnload() { return objects_ == 0 && locks_ == 0; }

bool ComModule::Start(HINSTANCE instance) {
    instance_ = instance;
    return InitInstance();
}

void ComModule::Stop() { ExitInstance(); }

ClassFactory::ClassFactory(const CLSID& clsid, Creator create, const wchar_t* progId)
    : clsid_(clsid), create_(create), progId_(progId) {
    // Appends at the tail rather than the head so the list keeps construction order, which
    // UpdateRegistryAll and GetClassObject walk.
    ClassFactory** tail = &first_;
    while (*tail) tail = &(*tail)->next_;
    *tail = this;
}

bool ClassFactory::UpdateRegistryAll(bool reg) {
    for (ClassFactory* f = first_; f; f = f->next_)
        if (!f->UpdateRegistry(reg)) return false;
    return true;
}

HRESULT ClassFactory::GetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The first factory with a matching CLSID answers, and its QueryInterface adds the reference
    // the caller must release.
    for (ClassFactory* f = first_; f; f = f->next_)
        if (IsEqualCLSID(clsid, f->clsid_)) return f->QueryInterface(iid, out);
    return CLASS_E_CLASSNOTAVAILABLE;
}

bool ClassFactory::AnyHeld() {
    for (ClassFactory* f = first_; f; f = f->next_)
        if (f->refs_ > 1) return true;
    return false;
}

STDMETHODIMP ClassFactory::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) ClassFactory::AddRef() { return static_cast<ULONG>(++refs_); }
// Never deletes: the count starts at 1 for the module, and the factory lives as long as the module
// does.
STDMETHODIMP_(ULONG) ClassFactory::Release() { return static_cast<ULONG>(--refs_); }

STDMETHODIMP ClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Aggregation is refused before the creator runs.
    if (outer) return CLASS_E_NOAGGREGATION;
    return create_(iid, out);
}

STDMETHODIMP ClassFactory::LockServer(BOOL lock) {
    ComModule::Lock(lock != FALSE);
    return S_OK;
}

}  // namespace kv::com

// The framework's exports and entry point.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    kv::com::ComModule* module = kv::com::ComModule::Instance();
    if (reason == DLL_PROCESS_ATTACH) {
        // Per-thread attach and detach notifications are turned off for this library.
        DisableThreadLibraryCalls(instance);
        // The load fails when no module object was constructed or its InitInstance returned false.
        return module && module->Start(instance) ? TRUE : FALSE;
    }
    if (reason == DLL_PROCESS_DETACH && module) module->Stop();
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    return kv::com::ClassFactory::GetClassObject(clsid, iid, out);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    // S_FALSE keeps the library loaded while any object, server lock or outside factory reference
    // remains.
    return kv::com::ComModule::CanUnload() && !kv::com::ClassFactory::AnyHeld() ? S_OK : S_FALSE;
}
