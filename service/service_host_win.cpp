#include "service_host_win.h"

#include <dbt.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>

#include "card_worker.h"
#include "crash_dump_win.h"
#include "finger_devices.h"
#include "http_routes.h"
#include "http_server_win.h"
#include "ic_handler.h"
#include "local_time.h"
#include "platform.h"
#include "program_folder_win.h"
#include "service_state.h"
#include "trace.h"

const wchar_t kServiceName[] = L"Security Kestrova Service";

namespace {

const wchar_t kServiceDescription[] = L"Velmar IDCARD httprestful api service";
const char kCrashDumpPrefix[] = "DRAVNEL";

const char kTextInstalled[] = "\n Service Installed Sucessfully\n";
const char kTextInstallFailed[] = "\n Service has been installed\n";
const char kTextUninstalled[] = "\n Service UnInstalled Sucessfully\n";
const char kTextUninstallFailed[] = "\nInstalled Pivra Central Service Not Found\n";
const char kTextUsage[] =
    "\nUnknown Switch Usage\nFor Install use Runwarden -i\nFor UnInstall use Runwarden -d\n";

const char kTextDeviceArrival[] = "an unknow usb device plug in\r\n";
const char kTextDeviceRemoved[] = "an unknow usb device removed\r\n";

// {A5DCBF10-6530-11D2-901F-00C04FB951ED}
const GUID kUsbDeviceInterface = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

const DWORD kServerStartGapMs = 100;
const DWORD kServerStopWaitMs = 1000;
const DWORD kServiceLoopMs = 50;
// Route handlers still running after the listeners stopped get this long
// before the devices they may use are taken away.
const DWORD kRequestDrainMs = 10000;
// Every step of a stop is bounded. Before each one the service manager gets
// a new checkpoint with that step's bound and this margin as the wait hint,
// so a stop never outlasts the hint it reported last.
const DWORD kStopStepMarginMs = 3000;
const DWORD kDrainWaitHintMs = kRequestDrainMs + kStopStepMarginMs;
const DWORD kServersWaitHintMs = 2 * kServerStopWaitMs + kStopStepMarginMs;
const DWORD kDevicesWaitHintMs = kFingerStopWaitMs + kStopStepMarginMs;

SERVICE_STATUS ServiceStatus;
// The handler writes the state and ServiceMain's wait loop polls it.
std::atomic<DWORD> ServiceState{SERVICE_STOPPED};
// The handler's thread and ServiceMain's both report.
std::mutex StatusLock;
SERVICE_STATUS_HANDLE StatusHandle = nullptr;
HDEVNOTIFY DeviceNotifyHandle = nullptr;

// A report of the pending state it is already in counts as progress: the
// checkpoint goes up by one.
void ReportStatus(DWORD state, DWORD exitCode, DWORD waitHint) {
    std::lock_guard<std::mutex> hold(StatusLock);
    const bool progress = state == ServiceStatus.dwCurrentState &&
                          (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING);
    ServiceState.store(state);
    ServiceStatus.dwCurrentState = state;
    ServiceStatus.dwWin32ExitCode = exitCode;
    ServiceStatus.dwCheckPoint = progress ? ServiceStatus.dwCheckPoint + 1 : 0;
    ServiceStatus.dwWaitHint = waitHint;
    SetServiceStatus(StatusHandle, &ServiceStatus);
}

bool ServiceExists() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, GENERIC_READ);
    if (manager == nullptr) return false;
    SC_HANDLE service = OpenServiceW(manager, kServiceName, SERVICE_QUERY_STATUS);
    bool exists = service != nullptr;
    if (service != nullptr) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return exists;
}

void PrintText(const char* text) { Trace(TraceOutlet::Output, text); }

}  // namespace

int InstallService() {
    wchar_t path[MAX_PATH] = {0};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    wchar_t imagePath[MAX_PATH + 3] = {0};
    _snwprintf(imagePath, MAX_PATH + 2, L"\"%ls\"", path);

    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) return 0;
    SC_HANDLE service = CreateServiceW(manager, kServiceName, kServiceName, SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                       imagePath, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (service == nullptr) {
        CloseServiceHandle(manager);
        return 0;
    }
    SERVICE_DESCRIPTIONW description;
    description.lpDescription = const_cast<wchar_t*>(kServiceDescription);
    ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return 1;
}

int UninstallService() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) return 0;
    SC_HANDLE service = OpenServiceW(manager, kServiceName, SERVICE_ALL_ACCESS);
    if (service == nullptr) {
        CloseServiceHandle(manager);
        return 0;
    }
    BOOL deleted = DeleteService(service);
    BOOL closedService = CloseServiceHandle(service);
    BOOL closedManager = CloseServiceHandle(manager);
    return (deleted && closedService && closedManager) ? 1 : 0;
}

void OnDeviceEvent(DWORD eventType) {
    if (eventType == DBT_DEVICEARRIVAL) {
        Trace(TraceOutlet::Debug, kTextDeviceArrival);
    } else if (eventType == DBT_DEVICEREMOVECOMPLETE) {
        Trace(TraceOutlet::Debug, kTextDeviceRemoved);
    }
}

DWORD WINAPI ServiceCtrlHandler(DWORD control, DWORD eventType, LPVOID, LPVOID) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
            ReportStatus(SERVICE_STOP_PENDING, NO_ERROR, kDrainWaitHintMs);
            break;
        case SERVICE_CONTROL_DEVICEEVENT:
            OnDeviceEvent(eventType);
            break;
        default:
            break;
    }
    return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
    std::memset(&ServiceStatus, 0, sizeof ServiceStatus);
    ServiceStatus.dwServiceType = SERVICE_WIN32;
    ServiceStatus.dwCurrentState = SERVICE_START_PENDING;
    ServiceStatus.dwControlsAccepted = SERVICE_ACCEPT_STOP;
    ServiceState.store(SERVICE_START_PENDING);

    StatusHandle = RegisterServiceCtrlHandlerExW(kServiceName, ServiceCtrlHandler, nullptr);
    if (StatusHandle == nullptr) return;

    DEV_BROADCAST_DEVICEINTERFACE_W filter;
    std::memset(&filter, 0, sizeof filter);
    filter.dbcc_size = 29;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_reserved = 0;
    filter.dbcc_classguid = kUsbDeviceInterface;
    DeviceNotifyHandle = RegisterDeviceNotificationW(StatusHandle, &filter, DEVICE_NOTIFY_SERVICE_HANDLE);

    // Reported running before any device starts.
    ReportStatus(SERVICE_RUNNING, NO_ERROR, 0);

    // Device start order: card reader, IC-card route, fingerprint devices.
    StartCardReader();
    StartIcRoute();
    StartFingerprint();

    HANDLE servers[2];
    servers[0] = CreateThread(nullptr, 0, ServerThread, reinterpret_cast<LPVOID>(0), 0, nullptr);
    Sleep(kServerStartGapMs);
    servers[1] = CreateThread(nullptr, 0, ServerThread, reinterpret_cast<LPVOID>(1), 0, nullptr);

    while (ServiceState.load() == SERVICE_RUNNING) Sleep(kServiceLoopMs);

    UnregisterDeviceNotification(DeviceNotifyHandle);
    // A read under way is told to end first, while the listeners still run:
    // its reply goes out (a stopping listener drops what is written) and its
    // handler leaves at once instead of holding the stop for the read's limit.
    ReleaseCardReads();
    WaitForRequestsToEnd(kRequestDrainMs);
    ReportStatus(SERVICE_STOP_PENDING, NO_ERROR, kServersWaitHintMs);
    ServerStopRequested.store(1);
    for (HANDLE server : servers) {
        if (server != nullptr) {
            WaitForSingleObject(server, kServerStopWaitMs);
            CloseHandle(server);
        }
    }

    // Device stop order: card reader, IC-card route, fingerprint devices.
    ReportStatus(SERVICE_STOP_PENDING, NO_ERROR, kDevicesWaitHintMs);
    StopCardReader();
    StopIcRoute();
    StopFingerprint();

    ReportStatus(SERVICE_STOPPED, NO_ERROR, 0);
}

int ServiceProgramMain(int argc, char** argv) {
    SetServicePlatform(&Win32ServicePlatform());
    if (argc < 2) {
        ProgramFolder = ModuleFolderAnsi(nullptr);

        SetCrashDumpFolder(ProgramFolder.c_str());
        SetCrashDumpPrefix(kCrashDumpPrefix);
        CrashDumpType = 2;  // MiniDumpWithFullMemory
        SetUnhandledExceptionFilter(WriteCrashDump);
        std::set_terminate(WriteCrashDumpOnTerminate);

        StartTime = LocalTimeStamp();

        SERVICE_TABLE_ENTRYW table[] = {
            {const_cast<wchar_t*>(kServiceName), ServiceMain},
            {nullptr, nullptr},
        };
        StartServiceCtrlDispatcherW(table);
        return 0;
    }
    const char* arg = argv[1];
    if (std::strcmp(arg, "-i") == 0) {
        if (ServiceExists()) return 0;
        PrintText(InstallService() ? kTextInstalled : kTextInstallFailed);
    } else if (std::strcmp(arg, "-d") == 0) {
        PrintText(UninstallService() ? kTextUninstalled : kTextUninstallFailed);
    } else {
        PrintText(kTextUsage);
    }
    return 0;
}
