/*
 * Test helpers that drive the staged control from outside. They find the stage folder beside the
 * test program, create the control by its class ID, run regsvr32 as a child process, dump a
 * HKEY_CLASSES_ROOT subtree into sorted lines, and wrap IDispatch::Invoke with VARIANT builders.
 * SetSimulator writes the settings file in the stage folder and then keeps termb.dll loaded
 * through one static module handle that is never freed, so call counts read through its
 * TermbSimState export accumulate across tests. PumpMessages and PumpUntil let a test wait for
 * work that arrives as messages on this thread.
 */
#include "control_test_util.h"

#include <tlhelp32.h>

#include <algorithm>

#include "sim_model.h"
#include "text_ansi_win.h"

namespace ctltest {

const CLSID kControlClsid = {0x10946843, 0x7507, 0x44FE, {0xAC, 0xE8, 0x2B, 0x34, 0x83, 0xD1, 0x79, 0xB7}};
const CLSID kPageClsid = {0x050D7BF7, 0xD521, 0x4A10, {0xBB, 0x33, 0x48, 0x9C, 0xFE, 0x82, 0x43, 0x5C}};
const GUID kLibId = {0xA98D0CE6, 0x3DF7, 0x413F, {0x8A, 0x33, 0xD9, 0x41, 0x7C, 0x7E, 0x96, 0x63}};
const IID kDispatchIid = {0x468D60EF, 0x7598, 0x4877, {0x90, 0x7A, 0xDF, 0xDC, 0x38, 0x92, 0xBA, 0xE0}};
const IID kEventsIid = {0xF1EDB629, 0xA714, 0x4E92, {0xA9, 0x7A, 0xA9, 0xA1, 0x32, 0xA4, 0x3E, 0xF1}};
const wchar_t kProgId[] = L"BRINDLE.BrindleCtrl.1";

namespace {

std::string Utf8(const std::wstring& w) { return NarrowToCodePage(w, CP_UTF8); }

// Adds a 'path|' line for the key itself, then one 'path|name|data' line per value, then recurses
// into each subkey with the path extended by a backslash. A key that fails to open adds nothing,
// which is how DumpKey returns empty for a missing key.
void DumpInto(HKEY parent, const std::wstring& path, const std::wstring& subkey,
              std::vector<std::wstring>* out) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    out->push_back(path + L"|");
    wchar_t name[256];
    BYTE data[2048];
    for (DWORD i = 0;; ++i) {
        // Two bytes are held back so the wide terminator written below fits even when the stored
        // string has none.
        DWORD nameLen = 256, dataLen = sizeof data - 2, type = 0;
        if (RegEnumValueW(key, i, name, &nameLen, nullptr, &type, data, &dataLen) != ERROR_SUCCESS) break;
        data[dataLen] = data[dataLen + 1] = 0;
        // Only REG_SZ data is shown as text; other types appear as their number, e.g. a DWORD
        // value as '<type 4>'.
        std::wstring text = type == REG_SZ ? std::wstring(reinterpret_cast<wchar_t*>(data))
                                           : L"<type " + std::to_wstring(type) + L">";
        out->push_back(path + L"|" + name + L"|" + text);
    }
    std::vector<std::wstring> children;
    for (DWORD i = 0;; ++i) {
        DWORD nameLen = 256;
        if (RegEnumKeyExW(key, i, name, &nameLen, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        children.push_back(name);
    }
    // Each child is opened relative to this key's handle, which stays open until every child is
    // done.
    for (const auto& c : children) DumpInto(key, path + L"\\" + c, c, out);
    RegCloseKey(key);
}

}  // namespace

std::wstring StageDir() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path);
    // Keeps the text through the last slash or backslash, so C:\t\run.exe gives C:\t\stage\.
    return p.substr(0, p.find_last_of(L"\\/") + 1) + L"stage\\";
}

std::wstring ControlPath() { return StageDir() + L"Brindle.ocx"; }

IDispatch* NewControl() {
    IDispatch* control = nullptr;
    return SUCCEEDED(CoCreateInstance(kControlClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                      reinterpret_cast<void**>(&control)))
               ? control
               : nullptr;
}

DWORD RunRegsvr32(bool unregister) {
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    // /s keeps regsvr32 from showing a message box, which would block the wait below.
    std::wstring command = L"\"" + std::wstring(system) + L"\\regsvr32.exe\" /s " +
                           (unregister ? L"/u " : L"") + L"\"" + ControlPath() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        const DWORD error = GetLastError();
        ADD_FAILURE() << "regsvr32 did not start, error " << error;
        return static_cast<DWORD>(-1);
    }
    // The wait gives up after 60 seconds; a process still running then reports STILL_ACTIVE (259)
    // as its exit code, and a failed query leaves 0xFFFFFFFF.
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = static_cast<DWORD>(-1);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

std::vector<std::wstring> DumpKey(const std::wstring& subkey) {
    std::vector<std::wstring> out;
    DumpInto(HKEY_CLASSES_ROOT, subkey, subkey, &out);
    // Sorted so comparisons do not depend on the order in which the registry enumerates keys and
    // values.
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

// The simulator the control imports: the same module, held loaded here, so its
// counts run on for the whole program.
HMODULE Simulator() {
    // Function-local static: loaded once on first use, thread-safely, and never freed.
    static HMODULE simulator = LoadLibraryW((StageDir() + L"termb.dll").c_str());
    return simulator;
}

std::string Value(const termb_sim::Settings& state, const std::string& key) {
    auto it = state.find(key);
    return it == state.end() ? std::string() : it->second;
}

}  // namespace

void SetSimulator(const std::map<std::string, std::string>& changes) {
    // This process reads the simulator's state through its export; the state
    // file, a write and a rename per call, is left off unless asked for, so
    // that a busy disk does not slow every call of the control's threads.
    termb_sim::Settings s{{"write_state", "0"}};
    // The caller's keys override the default, including write_state itself.
    for (const auto& change : changes) s[change.first] = change.second;
    termb_sim::WriteSettingsFile(Utf8(StageDir() + L"termb_sim.ini"), s);
    Simulator();
}

std::string SimState(const std::string& key) {
    using StateText = int(__cdecl*)(char*, int);
    auto read =
        reinterpret_cast<StateText>(reinterpret_cast<void*>(GetProcAddress(Simulator(), "TermbSimState")));
    if (!read) return std::string();
    std::string text(4096, '\0');
    int length = 0;
    while ((length = read(&text[0], int(text.size()))) >= int(text.size())) text.resize(length + 256);
    text.resize(length);
    return Value(termb_sim::ParseSettings(text), key);
}

std::string SimStateFile(const std::string& key) {
    return Value(termb_sim::ReadSettingsFile(Utf8(StageDir() + L"termb_sim_state.txt")), key);
}

long SimCalls(const std::string& fn) {
    std::string count = SimState("calls." + fn);
    // A count the state does not hold reads as 0.
    return count.empty() ? 0 : std::stol(count);
}

HRESULT GetProp(IDispatch* d, DISPID id, VARIANT* out) {
    DISPPARAMS none{};
    return d->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, out, nullptr, nullptr);
}

HRESULT PutProp(IDispatch* d, DISPID id, const VARIANT& value, EXCEPINFO* excep) {
    // The VARIANT is copied bit for bit, so the caller keeps ownership of any BSTR or interface in
    // it.
    VARIANT arg = value;
    DISPID named = DISPID_PROPERTYPUT;
    // A property put must name its one argument DISPID_PROPERTYPUT, or Invoke refuses it.
    DISPPARAMS params{&arg, &named, 1, 1};
    return d->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, excep, nullptr);
}

HRESULT CallMethod(IDispatch* d, DISPID id, VARIANT* out, std::vector<VARIANT> args, UINT* argErr) {
    std::reverse(args.begin(), args.end());  // the last argument comes first
    // With no arguments rgvarg is null; otherwise {a, b} arrives as rgvarg[0] = b, rgvarg[1] = a.
    DISPPARAMS params{args.empty() ? nullptr : args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    return d->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, out, nullptr, argErr);
}

long CallLong(IDispatch* d, DISPID id) {
    VARIANT v;
    VariantInit(&v);
    // A fixed sentinel value marks a failed call or a result that is not VT_I4.
    if (FAILED(CallMethod(d, id, &v)) || v.vt != VT_I4) return 0x7EEEEEEE;
    return v.lVal;
}

std::wstring CallText(IDispatch* d, DISPID id) {
    VARIANT v;
    VariantInit(&v);
    if (FAILED(CallMethod(d, id, &v)) || v.vt != VT_BSTR) return L"<failed>";
    // Copied by length, so NULs inside the BSTR are kept; a null BSTR reads as empty.
    std::wstring text(v.bstrVal ? v.bstrVal : L"", v.bstrVal ? SysStringLen(v.bstrVal) : 0);
    VariantClear(&v);
    return text;
}

VARIANT Bool(bool b) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

VARIANT Long(long l) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = l;
    return v;
}

VARIANT Short(short n) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I2;
    v.iVal = n;
    return v;
}

VARIANT Unsigned(unsigned long n) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = n;
    return v;
}

VARIANT Double(double d) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = d;
    return v;
}

void PumpMessages(DWORD ms) {
    DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        // Drains every queued message before checking the time, so an ms of 0 still handles what
        // is waiting.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Unsigned subtraction keeps the elapsed time right across a GetTickCount wrap.
        DWORD spent = GetTickCount() - start;
        if (spent >= ms) return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - spent, QS_ALLINPUT);
    }
}

int ThreadCount() {
    // The snapshot lists threads of every process, so threads are counted by owner ID; -1 means
    // the snapshot failed.
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 te{};
    te.dwSize = sizeof te;
    int n = 0;
    for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te))
        if (te.th32OwnerProcessID == GetCurrentProcessId()) ++n;
    CloseHandle(snap);
    return n;
}

}  // namespace ctltest
