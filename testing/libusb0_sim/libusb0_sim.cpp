// Simulated libusb0.dll for tests: the libusb 0.1 entry points over one
// usb_sim::Simulator, configured by "libusb0_sim.ini" beside the DLL (read
// again at every call, so a test can unplug and replug a sensor while the
// host keeps the DLL loaded) and reporting what it was asked in
// "libusb0_sim_state.txt" beside the DLL (keys: README.md).
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "file_read_win.h"
#include "libusb0.h"
#include "program_folder_win.h"
#include "usb_sim_model.h"

namespace {

constexpr wchar_t kSettingsFile[] = L"libusb0_sim.ini";
constexpr wchar_t kStateFile[] = L"libusb0_sim_state.txt";

struct Dll {
    std::mutex lock;
    std::wstring folder;
    std::string settingsText;
    bool configured = false;
    usb_sim::Simulator sim;
};

Dll& Self() {
    static Dll dll;
    return dll;
}

// Written beside and moved over, so a reader never sees half a file.
void WriteState() {
    Dll& dll = Self();
    const std::string text = usb_sim::FormatSettings(dll.sim.State());
    const std::wstring path = dll.folder + kStateFile;
    const std::wstring temporary = path + L".tmp";
    HANDLE h = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD put = 0;
    const bool ok =
        WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) && put == text.size();
    CloseHandle(h);
    if (ok) MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// Takes the settings file (or the built-in default without one) when it changed.
void Reload() {
    Dll& dll = Self();
    if (dll.folder.empty())
        dll.folder = ModuleFolderWide(ModuleOfAddress(reinterpret_cast<const void*>(&Self)));
    std::string text;
    if (!ReadWholeFile(dll.folder + kSettingsFile, &text)) text.clear();
    if (dll.configured && text == dll.settingsText) return;
    dll.settingsText = text;
    dll.configured = true;
    dll.sim.Configure(usb_sim::ParseConfig(usb_sim::ParseSettings(text)));
}

// Runs one call with fresh settings and records the state after it.
template <typename F>
auto Call(F&& f) -> decltype(f(Self().sim)) {
    Dll& dll = Self();
    {
        std::lock_guard<std::mutex> hold(dll.lock);
        Reload();
    }
    auto result = f(dll.sim);
    std::lock_guard<std::mutex> hold(dll.lock);
    WriteState();
    return result;
}

}  // namespace

extern "C" {

void LIBUSB0_API usb_init(void) {
    Call([](usb_sim::Simulator& s) {
        s.Init();
        return 0;
    });
}
int LIBUSB0_API usb_find_busses(void) {
    return Call([](usb_sim::Simulator& s) { return s.FindBusses(); });
}
int LIBUSB0_API usb_find_devices(void) {
    return Call([](usb_sim::Simulator& s) { return s.FindDevices(); });
}
struct usb_bus* LIBUSB0_API usb_get_busses(void) {
    return Call([](usb_sim::Simulator& s) { return s.GetBusses(); });
}
usb_dev_handle* LIBUSB0_API usb_open(struct usb_device* dev) {
    return Call([dev](usb_sim::Simulator& s) { return s.Open(dev); });
}
int LIBUSB0_API usb_close(usb_dev_handle* dev) {
    return Call([dev](usb_sim::Simulator& s) { return s.Close(dev); });
}
int LIBUSB0_API usb_set_configuration(usb_dev_handle* dev, int configuration) {
    return Call([=](usb_sim::Simulator& s) { return s.SetConfiguration(dev, configuration); });
}
int LIBUSB0_API usb_claim_interface(usb_dev_handle* dev, int number) {
    return Call([=](usb_sim::Simulator& s) { return s.ClaimInterface(dev, number); });
}
int LIBUSB0_API usb_release_interface(usb_dev_handle* dev, int number) {
    return Call([=](usb_sim::Simulator& s) { return s.ReleaseInterface(dev, number); });
}
int LIBUSB0_API usb_control_msg(usb_dev_handle* dev, int requesttype, int request, int value, int index,
                                char* bytes, int size, int timeout) {
    return Call([=](usb_sim::Simulator& s) {
        return s.ControlMsg(dev, requesttype, request, value, index, bytes, size, timeout);
    });
}
int LIBUSB0_API usb_bulk_read(usb_dev_handle* dev, int ep, char* bytes, int size, int timeout) {
    return Call([=](usb_sim::Simulator& s) { return s.BulkRead(dev, ep, bytes, size, timeout); });
}
int LIBUSB0_API usb_clear_halt(usb_dev_handle* dev, unsigned int ep) {
    return Call([=](usb_sim::Simulator& s) { return s.ClearHalt(dev, ep); });
}

}  // extern "C"
