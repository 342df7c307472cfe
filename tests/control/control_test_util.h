// Helpers of the control's container tests: the staged control file and
// simulated SDK, regsvr32, registry dumps, IDispatch calls, message pumping
// and the simulator's settings and call counts.
#ifndef KESTROVA_TESTS_CONTROL_CONTROL_TEST_UTIL_H
#define KESTROVA_TESTS_CONTROL_CONTROL_TEST_UTIL_H

#include <gtest/gtest.h>
#include <windows.h>
#include <oleauto.h>

#include <map>
#include <string>
#include <vector>

namespace ctltest {

// {10946843-7507-44FE-ACE8-2B3483D179B7}
extern const CLSID kControlClsid;
// {050D7BF7-D521-4A10-BB33-489CFE82435C}
extern const CLSID kPageClsid;
// {A98D0CE6-3DF7-413F-8A33-D9417C7E9663}
extern const GUID kLibId;
// {468D60EF-7598-4877-907A-DFDC3892BAE0}
extern const IID kDispatchIid;
// {F1EDB629-A714-4E92-A97A-A9A132A43EF1}
extern const IID kEventsIid;
extern const wchar_t kProgId[];

// Folder holding Brindle.ocx and the simulated termb.dll, with a trailing
// backslash (the "stage" folder beside the test program).
std::wstring StageDir();
std::wstring ControlPath();

// A new control from the registered class; null when creation fails.
IDispatch* NewControl();

// Runs regsvr32 /s [/u] on the staged control; its exit code.
DWORD RunRegsvr32(bool unregister);

// Every key and value below HKEY_CLASSES_ROOT\<subkey>, one line each,
// "key|name|data"; empty when the key does not exist.
std::vector<std::wstring> DumpKey(const std::wstring& subkey);

// The simulator's settings beside its DLL: the built-in card on a reader,
// changed by the given keys; no state file unless they set write_state=1.
void SetSimulator(const std::map<std::string, std::string>& changes);
// How often the simulator has been called for fn in this process.
long SimCalls(const std::string& fn);
// A value the simulator reports of its last calls (out_dir, read_content_type, ...).
std::string SimState(const std::string& key);
// The same from the state file, which the simulator of another process (a
// script host) wrote when write_state was 1.
std::string SimStateFile(const std::string& key);

// A new control for each test, the simulator at its built-in card.
class ControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetSimulator({});
        control = NewControl();
        ASSERT_NE(control, nullptr);
    }
    void TearDown() override {
        if (control) control->Release();
    }
    IDispatch* control = nullptr;
};

// IDispatch by DISPID; fail the calling test through the HRESULT.
HRESULT GetProp(IDispatch* d, DISPID id, VARIANT* out);
HRESULT PutProp(IDispatch* d, DISPID id, const VARIANT& value, EXCEPINFO* excep = nullptr);
// argErr, when given, receives the position of an argument the call refused.
HRESULT CallMethod(IDispatch* d, DISPID id, VARIANT* out, std::vector<VARIANT> args = {},
                   UINT* argErr = nullptr);
long CallLong(IDispatch* d, DISPID id);
std::wstring CallText(IDispatch* d, DISPID id);
VARIANT Bool(bool v);
VARIANT Long(long v);
VARIANT Short(short v);
VARIANT Unsigned(unsigned long v);
VARIANT Double(double v);

// Handles this thread's messages for ms milliseconds.
void PumpMessages(DWORD ms);
// Pumps until pred() holds or ms pass; whether it held.
template <class Pred>
bool PumpUntil(DWORD ms, Pred pred) {
    DWORD start = GetTickCount();
    while (!pred()) {
        if (GetTickCount() - start >= ms) return false;
        PumpMessages(10);
    }
    return true;
}
// Number of threads of this process.
int ThreadCount();

}  // namespace ctltest

#endif
